# The pages inside the program. `npm ci` installs the pinned packages, Vite builds the seven
# documents into the build tree, and scripts/embed.mjs turns them into the compressed table that
# `pimo_capture_pages` compiles in, with the application context around it.
find_program(PIMO_NODE node REQUIRED)
find_program(PIMO_NPM npm REQUIRED)
pkg_check_modules(PIMO_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)

set(PIMO_WEB ${CMAKE_CURRENT_SOURCE_DIR}/web)
set(PIMO_PAGES_DIST ${CMAKE_CURRENT_BINARY_DIR}/pages-dist)
set(PIMO_PAGES_TABLE ${CMAKE_CURRENT_BINARY_DIR}/pages_table.cpp)

add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/npm-ci.stamp
    COMMAND sh scripts/install-packages.sh ${PIMO_NPM}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/npm-ci.stamp
    DEPENDS ${PIMO_WEB}/package.json ${PIMO_WEB}/package-lock.json ${PIMO_WEB}/scripts/install-packages.sh
    WORKING_DIRECTORY ${PIMO_WEB}
    COMMENT "Installing the pages' packages (npm ci)"
    VERBATIM)

file(GLOB_RECURSE PIMO_WEB_SOURCES CONFIGURE_DEPENDS
     ${PIMO_WEB}/src/*.ts ${PIMO_WEB}/src/*.tsx ${PIMO_WEB}/src/*.css ${PIMO_WEB}/*.html)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pages-build.stamp
    COMMAND ${CMAKE_COMMAND} -E env PIMO_PAGES_OUT=${PIMO_PAGES_DIST}
            ${PIMO_NODE} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/pages-build.stamp
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/npm-ci.stamp ${PIMO_WEB_SOURCES}
            ${PIMO_WEB}/vite.config.ts ${PIMO_WEB}/tsconfig.json
    WORKING_DIRECTORY ${PIMO_WEB}
    COMMENT "Building the pages (vite build)"
    VERBATIM)

add_custom_command(
    OUTPUT ${PIMO_PAGES_TABLE}
    COMMAND ${PIMO_NODE} scripts/embed.mjs ${PIMO_PAGES_DIST} ${PIMO_PAGES_TABLE}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/pages-build.stamp ${PIMO_WEB}/scripts/embed.mjs
    WORKING_DIRECTORY ${PIMO_WEB}
    COMMENT "Compressing the pages into the program"
    VERBATIM)
add_custom_target(pimo_pages_build DEPENDS ${PIMO_PAGES_TABLE})

# The updater's public key: the base64 text of the minisign public-key file, 152 characters.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/updater.pub)
execute_process(COMMAND base64 -w0 ${CMAKE_CURRENT_SOURCE_DIR}/updater.pub
                OUTPUT_VARIABLE PIMO_UPDATER_KEY RESULT_VARIABLE key_status)
string(LENGTH "${PIMO_UPDATER_KEY}" key_length)
if(NOT key_status EQUAL 0 OR NOT key_length EQUAL 152)
    message(FATAL_ERROR "app/updater.pub is not a minisign public-key file (${key_length} characters in base64)")
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/updater_key.cpp CONTENT
"// Written by the build from app/updater.pub.
#include \"app/src/shell/context.hpp\"

namespace pimo_capture_lib::shell::context {
const char* const kUpdaterPublicKey = \"${PIMO_UPDATER_KEY}\";
}  // namespace pimo_capture_lib::shell::context
")

add_library(pimo_capture_pages STATIC
    src/shell/context.cpp
    src/shell/pages.cpp
    ${PIMO_PAGES_TABLE}
    ${CMAKE_CURRENT_BINARY_DIR}/updater_key.cpp
)
pimo_code(pimo_capture_pages)
target_link_libraries(pimo_capture_pages PUBLIC pimo_framework pimo_capture_core
                      PRIVATE PkgConfig::PIMO_BROTLI OpenSSL::Crypto)

include(tests/pages_tests.cmake)

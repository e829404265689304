# Tests of the pages: the store and the context (no display), the pages in real framework
# windows under Xvfb, and the page code under Vitest and in headless Chromium. A window test's
# COST is the seconds it took on a loaded machine, so that a fresh build starts it early.
if(NOT PIMO_TESTS OR PIMO_FUZZ)
    return()
endif()

pimo_add_test(pages_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_store_test.cpp
              LIBS pimo_capture_pages OpenSSL::Crypto PkgConfig::PIMO_BROTLI)
target_compile_definitions(pages_store_test PRIVATE PIMO_PAGES_DIST="${PIMO_PAGES_DIST}")

# The application library as start-up assembles it, in the test process under Xvfb.
add_library(pimo_capture_page_harness STATIC EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_LIST_DIR}/support/fake_portal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/page_harness.cpp)
pimo_code(pimo_capture_page_harness)
target_link_libraries(pimo_capture_page_harness PUBLIC pimo_capture_pages
                      pimo_framework_test_support nlohmann_json::nlohmann_json)

# The gallery of the kit: a test-only page build, never stored in the program.
set(PIMO_GALLERY_DIST ${CMAKE_CURRENT_BINARY_DIR}/gallery-dist)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/gallery-build.stamp
    COMMAND ${CMAKE_COMMAND} -E env PIMO_GALLERY_OUT=${PIMO_GALLERY_DIST}
            ${PIMO_NODE} node_modules/vite/bin/vite.js build --config vite.gallery.config.ts --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/gallery-build.stamp
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/npm-ci.stamp ${PIMO_WEB_SOURCES}
            ${PIMO_WEB}/vite.gallery.config.ts ${PIMO_WEB}/tests/gallery/gallery.html
            ${PIMO_WEB}/tests/gallery/gallery.tsx
    WORKING_DIRECTORY ${PIMO_WEB}
    COMMENT "Building the kit gallery"
    VERBATIM)
add_custom_target(pimo_pages_gallery ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/gallery-build.stamp)

add_executable(pages_window_test ${CMAKE_CURRENT_LIST_DIR}/pages_window_test.cpp
               ${CMAKE_SOURCE_DIR}/framework/tests/support/gui_main.cpp)
pimo_code(pages_window_test)
target_link_libraries(pages_window_test PRIVATE pimo_capture_page_harness pimo_capture_lib)
add_dependencies(pages_window_test pimo_pages_gallery)
target_compile_definitions(pages_window_test PRIVATE
    PIMO_GALLERY_DIST="${PIMO_GALLERY_DIST}"
    PIMO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
pimo_add_whole_test(pages_window_test)
set_tests_properties(pages_window_test PROPERTIES LABELS gui TIMEOUT 300 COST 70)

# The launcher and onboarding pages in their windows on an X desktop with openbox, clicked with XTest.
pkg_check_modules(PIMO_LAUNCHER_WINDOW_TEST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(launcher_window_test ${CMAKE_CURRENT_LIST_DIR}/launcher_window_test.cpp
               ${CMAKE_SOURCE_DIR}/framework/tests/support/gui_main.cpp)
pimo_code(launcher_window_test)
target_link_libraries(launcher_window_test PRIVATE pimo_capture_page_harness pimo_capture_lib
                      pimo_x_desktop PkgConfig::PIMO_LAUNCHER_WINDOW_TEST)
target_compile_definitions(launcher_window_test PRIVATE
    PIMO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
pimo_add_whole_test(launcher_window_test)
set_tests_properties(launcher_window_test PROPERTIES LABELS gui TIMEOUT 300 COST 23)

# The Settings page in its window on an X desktop with openbox, typed on with XTest.
add_executable(settings_window_test ${CMAKE_CURRENT_LIST_DIR}/settings_window_test.cpp
               ${CMAKE_SOURCE_DIR}/framework/tests/support/gui_main.cpp)
pimo_code(settings_window_test)
target_link_libraries(settings_window_test PRIVATE pimo_capture_page_harness pimo_capture_lib
                      pimo_x_desktop PkgConfig::PIMO_LAUNCHER_WINDOW_TEST)
target_compile_definitions(settings_window_test PRIVATE
    PIMO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
pimo_add_whole_test(settings_window_test)
set_tests_properties(settings_window_test PROPERTIES LABELS gui TIMEOUT 300 COST 48)

# The overlay page in real windows: two displays, selection across them, an export.
add_executable(overlay_window_test ${CMAKE_CURRENT_LIST_DIR}/overlay_window_test.cpp
               ${CMAKE_SOURCE_DIR}/framework/tests/support/gui_main.cpp)
pimo_code(overlay_window_test)
target_link_libraries(overlay_window_test PRIVATE pimo_capture_page_harness pimo_capture_lib)
target_compile_definitions(overlay_window_test PRIVATE
    PIMO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
pimo_add_whole_test(overlay_window_test)
set_tests_properties(overlay_window_test PROPERTIES LABELS gui TIMEOUT 300 COST 32)

# Vitest (the client against the fake backend) and Playwright (the gallery in Chromium): a test
# per file that drives Chromium, so those run side by side and a failure names its file. Each file
# opens its pages one after another in its own browser. A Vitest run's start (its server, a worker,
# loading playwright-core) costs about 7 CPU-s, more than most short files' own work, so the files
# that open no browser run together, and so do the short browser files of a group below, in one
# worker without isolation: each file still launches and closes its own browser, and the report
# names the file of a failure.
# CTest starts the costliest tests first, but a fresh build has no timings of its own yet: the
# files that drive Chromium would start last and run on alone at the end. Seconds each took on a
# loaded 8-core machine; later runs go by CTest's own record.
set(PIMO_PAGE_TEST_COSTS
    overlayPage=250 videoEditorRows=230 videoEditorTimelineDrag=230 videoEditorPanels=190
    imageEditorPage=160 videoEditorExportPage=150 videoEditorPage=150 settingsPage=150
    recordingSetup=140 models=135 settings=310 launcherAndKit=280)
# Short browser files run as one test per group; none of them writes into PIMO_ARTEFACTS, which
# is the group's.
set(PIMO_PAGE_TEST_GROUPS
    settings=settingsLists,settingsPictures,settingsRecording,sharePage
    launcherAndKit=launcher,onboarding,pages,annotationPixels,kit)
foreach(entry IN LISTS PIMO_PAGE_TEST_COSTS PIMO_PAGE_TEST_GROUPS)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 value)
    if(value MATCHES "^[0-9]+$")
        set(PIMO_PAGE_TEST_COST_${name} ${value})
    else()
        string(REPLACE "," ";" value "${value}")
        foreach(member IN LISTS value)
            set(PIMO_PAGE_TEST_GROUP_OF_${member} ${name})
        endforeach()
        set(PIMO_PAGE_TEST_GROUP_${name})
    endif()
endforeach()
function(pimo_add_page_test name)
    add_test(NAME pages_vitest.${name}
             COMMAND ${CMAKE_COMMAND} -E env PIMO_PAGES_DIST=${PIMO_PAGES_DIST}
                     PIMO_GALLERY_DIST=${PIMO_GALLERY_DIST}
                     PIMO_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts/${name}
                     ${PIMO_NODE} node_modules/vitest/vitest.mjs run --reporter=dot ${ARGN}
             WORKING_DIRECTORY ${PIMO_WEB})
    set_tests_properties(pages_vitest.${name} PROPERTIES LABELS "pages" TIMEOUT 900)
    if(DEFINED PIMO_PAGE_TEST_COST_${name})
        set_tests_properties(pages_vitest.${name} PROPERTIES COST ${PIMO_PAGE_TEST_COST_${name}})
    endif()
endfunction()
file(GLOB PIMO_PAGE_TEST_FILES CONFIGURE_DEPENDS RELATIVE ${PIMO_WEB} ${PIMO_WEB}/tests/*.test.ts)
set(PIMO_PAGE_MODEL_FILES)
foreach(file IN LISTS PIMO_PAGE_TEST_FILES)
    file(STRINGS ${PIMO_WEB}/${file} browser
         REGEX "from \"(playwright-core|\\./support/(browser|planned|overlayPage|imageEditorPage))\"")
    get_filename_component(name ${file} NAME_WE)
    if(NOT browser)
        list(APPEND PIMO_PAGE_MODEL_FILES ${file})
    elseif(DEFINED PIMO_PAGE_TEST_GROUP_OF_${name})
        list(APPEND PIMO_PAGE_TEST_GROUP_${PIMO_PAGE_TEST_GROUP_OF_${name}} ${file})
    else()
        pimo_add_page_test(${name} ${file})
    endif()
endforeach()
foreach(entry IN LISTS PIMO_PAGE_TEST_GROUPS)
    string(REGEX REPLACE "=.*" "" group "${entry}")
    pimo_add_page_test(${group} --no-isolate ${PIMO_PAGE_TEST_GROUP_${group}})
endforeach()
pimo_add_page_test(models --no-isolate ${PIMO_PAGE_MODEL_FILES})

# The page sources type-check (the page build itself only strips the types).
add_test(NAME pages_typecheck
         COMMAND ${PIMO_NODE} node_modules/typescript/bin/tsc --noEmit -p .
         WORKING_DIRECTORY ${PIMO_WEB})
set_tests_properties(pages_typecheck PROPERTIES LABELS "pages" TIMEOUT 300 COST 90)

# The update announcement in the Settings page, in the program's own window.
add_executable(update_page_test ${CMAKE_CURRENT_LIST_DIR}/update_page_test.cpp
               ${CMAKE_SOURCE_DIR}/framework/tests/support/gui_main.cpp)
pimo_code(update_page_test)
target_link_libraries(update_page_test PRIVATE pimo_capture_page_harness pimo_capture_shell)
pimo_add_whole_test(update_page_test)
set_tests_properties(update_page_test PROPERTIES LABELS gui TIMEOUT 300 COST 20)

# Regenerates the pages' bindings and scheme client and compares them byte for byte with the
# checked-in copies.
execute_process(COMMAND ${GENERATOR} ${OUTPUT_DIR}/bindings.ts ${OUTPUT_DIR}/scheme.ts
                RESULT_VARIABLE written)
if(NOT written EQUAL 0)
    message(FATAL_ERROR "the bindings generator failed")
endif()
foreach(name bindings.ts scheme.ts)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT_DIR}/${name}
                            ${CHECKED_IN}/${name}
                    RESULT_VARIABLE different)
    if(NOT different EQUAL 0)
        message(FATAL_ERROR "app/web/src/ipc/${name} is out of date: run "
                            "`cmake --build <build dir> --target bindings` and commit the result")
    endif()
endforeach()

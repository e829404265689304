# Regenerates the pages' bindings and compares them byte for byte with the checked-in copy.
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE written)
if(NOT written EQUAL 0)
    message(FATAL_ERROR "the bindings generator failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${CHECKED_IN}
                RESULT_VARIABLE different)
if(NOT different EQUAL 0)
    message(FATAL_ERROR "app/web/src/ipc/bindings.ts is out of date: run "
                        "`cmake --build <build dir> --target bindings` and commit the result")
endif()

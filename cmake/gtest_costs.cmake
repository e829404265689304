# Run by CTest after a test program's tests were discovered, with PIMO_COST_TESTS naming them.
# CTest starts the costliest tests first, but a fresh build has no timings of its own yet and the
# discovered tests have no COST: the whole-program ones would start last and run on alone at the
# end. Seconds a test of each suite took under the sanitizers on a loaded 8-core machine; later
# runs go by CTest's own record.
set(PIMO_SUITE_COSTS
    VideoEditorExportWindow=47 SettingsProgram=37 ShareProgram=33 ProgramPages=32
    VideoEditorProgram=30 ScreenshotOutputs=19 ProgramTest=19 HotkeyCapture=10
    RecordingSessionTest=8 TrayTest=7 RecordingApp=7 RecordingCameraSessionTest=7
    FloatingPanels=7)
foreach(entry IN LISTS PIMO_SUITE_COSTS)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 suite)
    list(GET entry 1 "PIMO_SUITE_COST_${suite}")
endforeach()
foreach(test IN LISTS PIMO_COST_TESTS)
    string(REGEX REPLACE "\\..*" "" suite "${test}")
    if(DEFINED PIMO_SUITE_COST_${suite})
        set_tests_properties("${test}" PROPERTIES COST ${PIMO_SUITE_COST_${suite}})
    endif()
endforeach()

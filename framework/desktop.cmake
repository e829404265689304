# pimo_framework_desktop: the framework's desktop services that need no application object:
# folders and logging, menus and the tray, global shortcuts, file dialogs and the opener.
pkg_check_modules(PIMO_DESKTOP REQUIRED IMPORTED_TARGET
    gtk+-3.0 gio-2.0 gio-unix-2.0 ayatana-appindicator3-0.1 xcb xcb-xkb)

add_library(pimo_framework_desktop STATIC
    src/paths.cpp
    src/logging.cpp
    src/menu_model.cpp
    src/global_shortcuts.cpp
    src/menu_widget.cpp
    src/tray.cpp
    src/dialogs.cpp
    src/opener.cpp
)
pimo_code(pimo_framework_desktop)
target_link_libraries(pimo_framework_desktop PUBLIC pimo_capture_core PkgConfig::PIMO_DESKTOP)

pkg_check_modules(PIMO_DESKTOP_TESTS IMPORTED_TARGET x11 xtst)
add_library(pimo_framework_desktop_test_support STATIC EXCLUDE_FROM_ALL
    tests/support/services.cpp
    tests/support/gtk_display.cpp
    tests/support/bus_service.cpp
)
pimo_code(pimo_framework_desktop_test_support)
target_link_libraries(pimo_framework_desktop_test_support PUBLIC pimo_framework_desktop
                      PkgConfig::PIMO_DESKTOP_TESTS GTest::gtest)

pimo_add_test(framework_menu_model_test SOURCES tests/menu_model_test.cpp
              LIBS pimo_framework_desktop)
pimo_add_test(framework_paths_test SOURCES tests/paths_test.cpp
              LIBS pimo_framework_desktop_test_support)
pimo_add_test(framework_global_shortcuts_test SOURCES tests/global_shortcuts_test.cpp
              LIBS pimo_framework_desktop_test_support)
pimo_add_test(framework_menu_widget_test SOURCES tests/menu_widget_test.cpp
              LIBS pimo_framework_desktop_test_support)
pimo_add_test(framework_tray_test SOURCES tests/tray_test.cpp
              LIBS pimo_framework_desktop_test_support)
pimo_add_test(framework_dialogs_test SOURCES tests/dialogs_test.cpp
              LIBS pimo_framework_desktop_test_support COST 45)
pimo_add_test(framework_opener_test SOURCES tests/opener_test.cpp
              LIBS pimo_framework_desktop_test_support)

# The real executable in a real window under Xvfb. Each end-to-end test
# brings up a desktop, home and runtime folder of its own, so they run side by
# side; they are the longest tests and start first (COST).
# It hears the launcher's side of startup notification through a listener of
# its own on the display.
add_executable(qmx_startup_listener ${PROJECT_SOURCE_DIR}/tests/e2e/StartupListener.cpp)
target_link_libraries(qmx_startup_listener PRIVATE X11::X11)
add_test(NAME window_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/window_test.sh $<TARGET_FILE:QMXUpdateProgram>
            ${PROJECT_BINARY_DIR}/artifacts/window $<TARGET_FILE:qmx_startup_listener>)
set_tests_properties(window_e2e PROPERTIES LABELS e2e COST 60 TIMEOUT 300)

# The updater as a desktop program: its window's class and icon, the close
# request, a second start handing over its file (with the simulated
# controller behind a mocked node) and a desktop scaled by 2.
add_test(NAME shell_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/shell_test.sh $<TARGET_FILE:QMXUpdateProgram>
            $<TARGET_FILE:qmx_hid_transfer_run> ${PROJECT_BINARY_DIR}/artifacts/shell)
set_tests_properties(shell_e2e PROPERTIES
    LABELS e2e COST 20 TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")

# The window's journey on the desktops users have, each on a display, runtime
# folder and buses of its own. The portal's row runs the desktop portal with
# its GTK backend: on KDE, where the portal's own dialog would not be tied
# to the window, kdialog must still be the one that opens.
set(QMX_DESKTOP_ROWS "chooser-by-mouse,chooser-of-the-portal,chooser-of-the-toolkit,close-on-ready,close-during-transfer")
foreach(desktop mutter kwin gnome-wayland kwin-wayland)
    add_test(NAME desktop_e2e_${desktop}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/desktop_rows.sh $<TARGET_FILE:QMXUpdateProgram>
                $<TARGET_FILE:qmx_hid_transfer_run> ${PROJECT_BINARY_DIR}/artifacts/desktop-${desktop} ${desktop}
                ${QMX_DESKTOP_ROWS})
    set_tests_properties(desktop_e2e_${desktop} PROPERTIES
        LABELS e2e COST 25 TIMEOUT 300
        ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
endforeach()

# On a real X server with a window manager: clicks, keys and close requests
# that Xlib has queued while the window waited for an answer of the server's
# still reach it; the window's focus is followed with the keys down when it
# came.
add_executable(qmx_queued_events_run ${PROJECT_SOURCE_DIR}/tests/e2e/QueuedEventsRun.cpp)
target_link_libraries(qmx_queued_events_run PRIVATE qmx_core)
add_executable(qmx_held_keys_run ${PROJECT_SOURCE_DIR}/tests/e2e/HeldKeysRun.cpp)
target_link_libraries(qmx_held_keys_run PRIVATE qmx_core X11::Xtst)
foreach(run queued_events held_keys)
    add_test(NAME ${run}_e2e
        COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/on_desktop.sh $<TARGET_FILE:qmx_${run}_run>)
    set_tests_properties(${run}_e2e PROPERTIES LABELS e2e TIMEOUT 120)
endforeach()

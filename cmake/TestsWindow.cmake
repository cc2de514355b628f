# The real executable in a real window under Xvfb. Each end-to-end test
# brings up a desktop, home and runtime folder of its own, so they run side by
# side; they are the longest tests and start first (COST).
add_test(NAME window_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/window_test.sh $<TARGET_FILE:QMXUpdateProgram>
            ${PROJECT_BINARY_DIR}/artifacts/window)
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

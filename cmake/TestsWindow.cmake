# The real executable in a real window under Xvfb. The end-to-end tests run one
# at a time: each brings up a desktop of its own, and two at once only compete
# for the two cores.
add_test(NAME window_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/window_test.sh $<TARGET_FILE:QMXUpdateProgram>
            ${PROJECT_BINARY_DIR}/artifacts/window)
set_tests_properties(window_e2e PROPERTIES LABELS e2e RESOURCE_LOCK updater_instance TIMEOUT 300)

# The real executable in a real window under Xvfb. The end-to-end tests, and
# the fuzzers, run alone: each end-to-end test brings up a desktop of its own
# and measures how soon screens appear, which a loaded machine would upset.
add_test(NAME window_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/window_test.sh $<TARGET_FILE:QMXUpdateProgram>
            ${PROJECT_BINARY_DIR}/artifacts/window)
set_tests_properties(window_e2e PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 300)

# The HID link's real Linux code against devices mocked by umockdev, and the
# whole updater run against a simulated controller behind a mocked node.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)

file(GLOB QMX_UMOCKDEV_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/umockdev/*.cpp)
add_executable(qmx_umockdev_tests ${QMX_UMOCKDEV_TESTS})
target_link_libraries(qmx_umockdev_tests PRIVATE qmx_test_support PkgConfig::UMOCKDEV GTest::gtest)
# Every run, listing included, goes through the wrapper that preloads the
# mocks. The preload comes before AddressSanitizer's runtime, which a
# sanitized build must be told to accept.
set(QMX_UMOCKDEV_RUN ${CMAKE_COMMAND} -E env ASAN_OPTIONS=verify_asan_link_order=0 ${UMOCKDEV_WRAPPER})
set_target_properties(qmx_umockdev_tests PROPERTIES CROSSCOMPILING_EMULATOR "${QMX_UMOCKDEV_RUN}")
gtest_discover_tests(qmx_umockdev_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS umockdev TIMEOUT 300)

# The committed rule must be the one the default IDs produce.
if(QMX_VENDOR_ID STREQUAL "0x1209" AND QMX_PRODUCT_ID STREQUAL "0x0001")
    add_test(NAME udev_rule_matches_default_ids
        COMMAND ${CMAKE_COMMAND} -E compare_files
            ${PROJECT_SOURCE_DIR}/packaging/70-qmx-t4.rules ${QMX_UDEV_RULE})
    set_tests_properties(udev_rule_matches_default_ids PROPERTIES TIMEOUT 60)
endif()

# The real updater, its window clicked through "OK" and "Start", transferring
# to the simulated controller behind a mocked node: one row per way a transfer
# ends, the silent controller's row waiting out the real 10 s reply limit.
add_library(qmx_mocked_controller STATIC
    ${PROJECT_SOURCE_DIR}/tests/e2e/MockedController.cpp
    ${PROJECT_SOURCE_DIR}/tests/umockdev/MockHidBus.cpp)
target_include_directories(qmx_mocked_controller PUBLIC
    ${PROJECT_SOURCE_DIR}/tests/umockdev ${PROJECT_SOURCE_DIR}/tests/e2e)
target_link_libraries(qmx_mocked_controller PUBLIC qmx_test_support PkgConfig::UMOCKDEV)
add_executable(qmx_hid_transfer_run ${PROJECT_SOURCE_DIR}/tests/e2e/HidTransferRun.cpp)
target_link_libraries(qmx_hid_transfer_run PRIVATE qmx_core qmx_mocked_controller)
add_test(NAME hid_transfer_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/hid_transfer_test.sh
            $<TARGET_FILE:QMXUpdateProgram> $<TARGET_FILE:qmx_hid_transfer_run>
            ${PROJECT_BINARY_DIR}/artifacts/hid-transfer)
set_tests_properties(hid_transfer_e2e PROPERTIES
    LABELS e2e COST 30 TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")

# qmx-update against the same simulated controller, with no display: one row
# per exit status and way a run ends, from a script and from a terminal.
add_executable(qmx_cli_run ${PROJECT_SOURCE_DIR}/tests/e2e/CliRun.cpp)
target_link_libraries(qmx_cli_run PRIVATE qmx_mocked_controller)
add_test(NAME cli_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/cli_test.sh
            $<TARGET_FILE:qmx-update> $<TARGET_FILE:qmx_cli_run> ${PROJECT_BINARY_DIR}/artifacts/cli)
set_tests_properties(cli_e2e PROPERTIES LABELS e2e COST 20 TIMEOUT 300)
# qmx-update typed into an interactive shell in tmux: Ctrl-Z, Ctrl-S and
# Ctrl-C in the middle of a transfer.
add_executable(qmx_terminal_run ${PROJECT_SOURCE_DIR}/tests/e2e/TerminalRun.cpp)
target_link_libraries(qmx_terminal_run PRIVATE qmx_mocked_controller)
add_test(NAME terminal_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/cli_test.sh
            $<TARGET_FILE:qmx-update> $<TARGET_FILE:qmx_terminal_run> ${PROJECT_BINARY_DIR}/artifacts/terminal)
set_tests_properties(terminal_e2e PROPERTIES LABELS e2e COST 20 TIMEOUT 300)
# No library of a display or of drawing: it runs where there is no desktop.
add_test(NAME cli_links_no_display_library
    COMMAND sh -c "libraries=$(ldd \"$1\") || exit 1; if echo \"$libraries\" | grep -E 'libX|libxcb|libfreetype|libGL'; then exit 1; fi; echo ok: qmx-update loads no display library" sh $<TARGET_FILE:qmx-update>)
set_tests_properties(cli_links_no_display_library PROPERTIES LABELS e2e TIMEOUT 60)

# qmx-update's speed against the engine driven directly, through the same
# mocked node (run it under umockdev-wrapper; see the file).
add_executable(qmx-bench-cli ${PROJECT_SOURCE_DIR}/tools/bench-cli.cpp)
target_link_libraries(qmx-bench-cli PRIVATE qmx_mocked_controller)
set_target_properties(qmx-bench-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

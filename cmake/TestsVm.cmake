# The transport through the real kernel: Debian's own kernel booted in a
# small virtual machine (tests/vm/guest.sh), the controller a USB gadget on
# dummy_hcd answered by a program of its own, udev running, and qmx-update
# writing it through a real hidraw node: as root on the bare kernel, and as
# the package's user under systemd with a session on seat0.
add_executable(qmx_gadget_controller ${PROJECT_SOURCE_DIR}/tests/vm/gadget_controller.cpp)
add_executable(qmx_vm_update_file ${PROJECT_SOURCE_DIR}/tests/vm/MakeUpdateFile.cpp)
target_link_libraries(qmx_vm_update_file PRIVATE qmx_mocked_controller)
add_test(NAME vm_transport_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/vm/vm_test.sh transport_scenarios.sh $<TARGET_FILE:qmx-update>
            $<TARGET_FILE:qmx_gadget_controller> $<TARGET_FILE:qmx_vm_update_file>
            ${PROJECT_BINARY_DIR}/vm ${PROJECT_BINARY_DIR}/artifacts/vm)
add_test(NAME vm_session_e2e
    COMMAND ${PROJECT_SOURCE_DIR}/tests/vm/vm_test.sh session_scenarios.sh ${QMX_DEB_FILE}
            $<TARGET_FILE:qmx_gadget_controller> $<TARGET_FILE:qmx_vm_update_file>
            ${PROJECT_BINARY_DIR}/vm ${PROJECT_BINARY_DIR}/artifacts/vm-session)
set_tests_properties(vm_transport_e2e vm_session_e2e PROPERTIES LABELS e2e COST 40 TIMEOUT 900)
# Both boot from the one kernel cache, which the first to run fills.
set_tests_properties(vm_transport_e2e vm_session_e2e PROPERTIES RESOURCE_LOCK qmx_vm_cache)
set_tests_properties(vm_session_e2e PROPERTIES FIXTURES_REQUIRED qmx_packages)

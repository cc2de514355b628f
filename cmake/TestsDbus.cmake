# The sleep lock against a logind mocked by python-dbusmock, each test on a
# system bus of its own; the logout inhibitor against a mocked desktop portal
# and GNOME session manager, each test on a session bus of its own.
find_program(DBUS_DAEMON dbus-daemon REQUIRED)

file(GLOB QMX_DBUS_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/dbus/*.cpp)
add_executable(qmx_dbus_tests ${QMX_DBUS_TESTS})
target_link_libraries(qmx_dbus_tests PRIVATE qmx_engine GTest::gtest GTest::gtest_main)
# Paths reach the tests through their environment: in the program they would
# keep the compiler cache from serving a checkout in another folder.
gtest_discover_tests(qmx_dbus_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS dbus TIMEOUT 60 ENVIRONMENT "QMX_DBUS_TEMPLATES=${PROJECT_SOURCE_DIR}/tests/dbus")

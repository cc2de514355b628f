find_package(GTest REQUIRED)
include(GoogleTest)

# Shared test helpers: the update-file builder, fakes, the simulated
# controller and the engine's fixture need no window; the window's fixture
# and screenshots form a library of their own above them.
set(QMX_WINDOW_TEST_SUPPORT WindowFixture.cpp ScreenShots.cpp)
list(TRANSFORM QMX_WINDOW_TEST_SUPPORT PREPEND ${PROJECT_SOURCE_DIR}/tests/support/)
file(GLOB QMX_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM QMX_TEST_SUPPORT ${QMX_WINDOW_TEST_SUPPORT})
add_library(qmx_test_support STATIC ${QMX_TEST_SUPPORT})
target_include_directories(qmx_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(qmx_test_support PUBLIC qmx_engine GTest::gtest)
add_library(qmx_window_test_support STATIC ${QMX_WINDOW_TEST_SUPPORT})
target_link_libraries(qmx_window_test_support PUBLIC qmx_test_support qmx_core)

file(GLOB QMX_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*.cpp)
if(QMX_SANITIZE STREQUAL "thread")
    # Under ThreadSanitizer only the files whose suites have threads meet: the
    # update thread, the HID link and transport, the single-instance server
    # and the quit signals. None of them needs a window: the toolkit's
    # graphics and GUI modules are not built in this tree.
    set(QMX_UNIT_TESTS main.cpp test_engine.cpp test_hid_link.cpp test_single_instance.cpp test_quit_signals.cpp)
    list(TRANSFORM QMX_UNIT_TESTS PREPEND ${PROJECT_SOURCE_DIR}/tests/unit/)
endif()
# The test command runs the unit tests in the sanitizer trees only; the plain
# tree builds them when asked (cmake --build build --target qmx_tests).
if(QMX_SANITIZE STREQUAL "")
    add_executable(qmx_tests EXCLUDE_FROM_ALL ${QMX_UNIT_TESTS})
else()
    add_executable(qmx_tests ${QMX_UNIT_TESTS})
endif()
if(QMX_SANITIZE STREQUAL "thread")
    target_link_libraries(qmx_tests PRIVATE qmx_test_support)
else()
    target_link_libraries(qmx_tests PRIVATE qmx_window_test_support qmx_cli)
endif()
# Some tests run the command-line inspector itself, from bin/ beside them.
add_dependencies(qmx_tests upd-inspect)
# One test per suite, named as gtest names it; a failing case is named in
# the suite's output (a parameterised case by its name generator). A hung
# suite fails after its time-out instead of holding up the run.
include(${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake)
qmx_add_gtest_suites(qmx_tests LABELS unit TIMEOUT 600
    ENVIRONMENT "QMX_ARTIFACTS=${PROJECT_BINARY_DIR}/artifacts")

# Further test groups (device mocks, the real window) each bring their own file.
file(GLOB QMX_EXTRA_TEST_CMAKE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/Tests?*.cmake)
foreach(extra ${QMX_EXTRA_TEST_CMAKE})
    include(${extra})
endforeach()

# The benchmark drives the real update path against the simulated controller,
# so it is built with the test helpers.
add_executable(qmx-bench ${PROJECT_SOURCE_DIR}/tools/bench.cpp ${PROJECT_SOURCE_DIR}/tools/BenchRoundTrip.cpp)
target_include_directories(qmx-bench PRIVATE ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(qmx-bench PRIVATE qmx_test_support)
set_target_properties(qmx-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

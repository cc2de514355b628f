add_executable(upd-inspect tools/upd-inspect.cpp)
target_link_libraries(upd-inspect PRIVATE qmx_core)
set_target_properties(upd-inspect PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

add_executable(qmx-bench tools/bench.cpp tools/BenchRoundTrip.cpp)
target_link_libraries(qmx-bench PRIVATE qmx_core)
set_target_properties(qmx-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

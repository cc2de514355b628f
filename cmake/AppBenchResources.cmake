# Figures of the localised resources: table reading, images, font lookup.
add_executable(qmx-bench-resources ${PROJECT_SOURCE_DIR}/tools/bench-resources.cpp)
target_link_libraries(qmx-bench-resources PRIVATE qmx_core)
target_include_directories(qmx-bench-resources PRIVATE ${PROJECT_SOURCE_DIR}/tools)
set_target_properties(qmx-bench-resources PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

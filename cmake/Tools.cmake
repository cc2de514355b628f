add_executable(upd-inspect tools/upd-inspect.cpp)
target_link_libraries(upd-inspect PRIVATE qmx_engine)
set_target_properties(upd-inspect PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)


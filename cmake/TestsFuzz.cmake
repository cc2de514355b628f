# The parsers fuzzed with libFuzzer: a clang build of their own (the main
# build uses g++), made and run by one script as one test.
find_program(QMX_CLANGXX clang++)
if(QMX_CLANGXX AND QMX_SANITIZE STREQUAL "")
    add_test(NAME fuzz_parsers
        COMMAND ${PROJECT_SOURCE_DIR}/tests/fuzz/run_fuzzers.sh ${PROJECT_BINARY_DIR}/fuzz)
    # Its three fuzzers fill both cores: it runs alone, first (COST).
    set_tests_properties(fuzz_parsers PROPERTIES LABELS fuzz RUN_SERIAL TRUE COST 100 TIMEOUT 900)
else()
    message(STATUS "clang++ not found or a sanitized build: the fuzzers are left out")
endif()

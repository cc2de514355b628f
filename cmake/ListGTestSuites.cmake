# Run by qmx_add_gtest_suites after the test executable is built: writes
# OUTPUT, a CTest file with one test per suite that EXECUTABLE lists.
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed: ${result}")
endif()

# A suite's line starts in the first column and ends with a dot, perhaps
# followed by a comment; its cases follow, indented.
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite ${CMAKE_MATCH_1})
        string(APPEND content
            "add_test([=[${suite}]=] [=[${EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
            "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${LABELS}]=] TIMEOUT ${TIMEOUT}"
            " ENVIRONMENT [=[${ENVIRONMENT}]=])\n")
    endif()
endforeach()
file(WRITE ${OUTPUT} "${content}")

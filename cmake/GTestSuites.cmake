# qmx_add_gtest_suites(TARGET [LABELS ...] [TIMEOUT seconds] [ENVIRONMENT ...])
# registers one CTest test per GoogleTest suite of TARGET, named as the suite
# and running all of its cases in one process. A process of its own for each
# case costs more in start-up than many cases take to run (most of all under
# a sanitizer); a suite's cases share a fixture anyway. The list is taken
# from the built executable, as gtest_discover_tests takes it; none are
# registered while it is not built.
function(qmx_add_gtest_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            -D EXECUTABLE=$<TARGET_FILE:${target}>
            -D OUTPUT=${list_file}
            "-D LABELS=${ARG_LABELS}"
            -D TIMEOUT=${ARG_TIMEOUT}
            "-D ENVIRONMENT=${ARG_ENVIRONMENT}"
            -P ${PROJECT_SOURCE_DIR}/cmake/ListGTestSuites.cmake
        VERBATIM)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_if_built.cmake)
    file(WRITE ${include_file} "if(EXISTS [=[${list_file}]=])\n  include([=[${list_file}]=])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

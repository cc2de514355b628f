# How the code hangs together: the update engine compiles without the
# toolkit's graphics and GUI modules, as a face other than the window needs...
add_test(NAME engine_without_gui
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/structure/engine_without_gui.py
            ${PROJECT_BINARY_DIR}/compile_commands.json ${PROJECT_SOURCE_DIR})
set_tests_properties(engine_without_gui PROPERTIES LABELS structure TIMEOUT 120)
# ... and reaches the system only through interfaces of its own, which the
# faces fill with App/Linux's.
add_test(NAME engine_without_system
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/structure/engine_without_gui.py
            ${PROJECT_BINARY_DIR}/compile_commands.json ${PROJECT_SOURCE_DIR} system)
set_tests_properties(engine_without_system PROPERTIES LABELS structure TIMEOUT 120)

# qmx-update's exit statuses: one table in --help, the manual page and the
# README.
add_test(NAME cli_exit_statuses_documented_once
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/structure/exit_statuses.py $<TARGET_FILE:qmx-update>
            ${PROJECT_SOURCE_DIR}/packaging/qmx-update.1.in ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(cli_exit_statuses_documented_once PROPERTIES LABELS structure TIMEOUT 60)

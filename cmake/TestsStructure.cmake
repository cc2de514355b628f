# How the code hangs together: the update engine compiles without the
# toolkit's graphics and GUI modules, as a face other than the window needs.
add_test(NAME engine_without_gui
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/structure/engine_without_gui.py
            ${PROJECT_BINARY_DIR}/compile_commands.json ${PROJECT_SOURCE_DIR})
set_tests_properties(engine_without_gui PROPERTIES LABELS structure TIMEOUT 120)

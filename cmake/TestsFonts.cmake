# The font-dependent unit tests once more for each CJK font that Linux
# desktops install, each run seeing only Liberation Sans and that one CJK font
# through a private fontconfig configuration; one process per font. The
# default run takes whatever fonts the machine has. Labelled "fonts": the test
# command runs them once, in the AddressSanitizer tree with the unit tests.
if(NOT QMX_SANITIZE STREQUAL "address+undefined")
    return()
endif()

set(QMX_FONT_TESTS "Fonts.*:*CjkFonts.*:GlyphCheck.*:Screens.*:*BlockGeometry.*:MenuLook.*:Fitting.*")

file(GLOB_RECURSE QMX_LATIN_FONT_FILES /usr/share/fonts/LiberationSans-*.ttf)

# qmx_font_test_run(TAG FILE_PATTERN...) registers the run TAG when fonts
# matching the patterns are installed.
function(qmx_font_test_run tag)
    set(files)
    foreach(pattern ${ARGN})
        file(GLOB_RECURSE found /usr/share/fonts/${pattern})
        list(APPEND files ${found})
    endforeach()
    if(NOT files OR NOT QMX_LATIN_FONT_FILES)
        message(STATUS "Font tests with ${tag}: fonts not installed, not run")
        return()
    endif()

    set(root ${PROJECT_BINARY_DIR}/fontconfig/${tag})
    file(REMOVE_RECURSE ${root}/fonts)
    file(MAKE_DIRECTORY ${root}/fonts ${root}/cache)
    foreach(file ${QMX_LATIN_FONT_FILES} ${files})
        get_filename_component(name ${file} NAME)
        file(CREATE_LINK ${file} ${root}/fonts/${name} SYMBOLIC)
    endforeach()
    file(WRITE ${root}/fonts.conf
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n"
        "  <dir>${root}/fonts</dir>\n"
        "  <cachedir>${root}/cache</cachedir>\n"
        "</fontconfig>\n")

    add_test(NAME fonts.${tag} COMMAND qmx_tests "--gtest_filter=${QMX_FONT_TESTS}")
    set_tests_properties(fonts.${tag} PROPERTIES LABELS fonts TIMEOUT 600
        ENVIRONMENT "QMX_ARTIFACTS=${PROJECT_BINARY_DIR}/artifacts"
        ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${root}/fonts.conf")
endfunction()

qmx_font_test_run(noto-sans-cjk NotoSansCJK-Regular.ttc NotoSansCJK-Bold.ttc)
qmx_font_test_run(wenquanyi-micro-hei wqy-microhei.ttc)

# The font-dependent unit tests once more for each CJK font that Linux
# desktops install, each run seeing only Liberation Sans and that one CJK font
# through a private fontconfig configuration. The default run takes whatever
# fonts the machine has. Labelled "fonts": the test command runs them once,
# in the plain build.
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

    gtest_discover_tests(qmx_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        TEST_SUFFIX ".${tag}" TEST_FILTER "${QMX_FONT_TESTS}"
        PROPERTIES LABELS fonts TIMEOUT 300 ENVIRONMENT "QMX_ARTIFACTS=${PROJECT_BINARY_DIR}/artifacts"
                   ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${root}/fonts.conf")
endfunction()

qmx_font_test_run(noto-sans-cjk NotoSansCJK-Regular.ttc NotoSansCJK-Bold.ttc)
qmx_font_test_run(wenquanyi-micro-hei wqy-microhei.ttc)

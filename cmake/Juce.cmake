# JUCE from Debian's juce-modules-source, compiled once into a static library
# that the app, the tests and the tools all link.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

# The image codecs behind the toolkit's image loaders come from the system
# (Debian's modules leave out the toolkit's own copies). libpng and zlib have
# the same soname on every distribution; libjpeg does not (libjpeg.so.62 on
# Debian, libjpeg.so.8 on Ubuntu), so the programs carry its static archive
# and run on both. The toolkit links its codecs through the target below,
# into every library and app that names it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QMX_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_get_variable(QMX_JPEG_LIBDIR libjpeg libdir)
find_library(QMX_JPEG_ARCHIVE NAMES libjpeg.a HINTS ${QMX_JPEG_LIBDIR} NO_CACHE REQUIRED)
set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
    INTERFACE_LINK_LIBRARIES "PkgConfig::QMX_PNG;${QMX_JPEG_ARCHIVE}")

add_library(qmx_juce STATIC)
target_link_libraries(qmx_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
target_compile_definitions(qmx_juce
    PUBLIC
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISABLE_JUCE_VERSION_PRINTING=1
        JUCE_APPLICATION_NAME_STRING="QMXUpdateProgram"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
# The modules are not our code: compile them without warnings. Our own code
# keeps the recommended warnings through the PUBLIC flags above, and sees the
# modules' headers as system headers.
target_compile_options(qmx_juce PRIVATE -w)
# Line tables are enough to follow a report into the toolkit, and its
# objects compile a fifth faster without full debug information.
target_compile_options(qmx_juce PRIVATE -g1)
# Re-export what the modules give their users: their definitions and include folders.
target_compile_definitions(qmx_juce INTERFACE $<TARGET_PROPERTY:qmx_juce,COMPILE_DEFINITIONS>)
target_include_directories(qmx_juce SYSTEM INTERFACE $<TARGET_PROPERTY:qmx_juce,INCLUDE_DIRECTORIES>)
set_target_properties(qmx_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

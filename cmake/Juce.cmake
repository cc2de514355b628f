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

# Two libraries, so that a program without a window links no graphics code:
# qmx_juce_base holds the core and event modules, qmx_juce the data-structure,
# graphics and GUI modules on top of it. Each module is compiled once, in one
# of them.
add_library(qmx_juce_base STATIC)
target_link_libraries(qmx_juce_base
    PRIVATE
        juce::juce_core
        juce::juce_events
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
target_compile_definitions(qmx_juce_base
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

# The GUI modules' own sources only: linking their module targets would
# compile the core and event modules a second time.
get_target_property(QMX_JUCE_MODULES juce::juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
set(QMX_JUCE_GUI_MODULES juce_data_structures juce_graphics juce_gui_basics)
add_library(qmx_juce STATIC)
foreach(module ${QMX_JUCE_GUI_MODULES})
    target_sources(qmx_juce PRIVATE ${QMX_JUCE_MODULES}/${module}/${module}.cpp)
    target_compile_definitions(qmx_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
set_target_properties(qmx_juce PROPERTIES QMX_JUCE_COMPILED_MODULES "${QMX_JUCE_GUI_MODULES}")
target_link_libraries(qmx_juce
    PUBLIC qmx_juce_base
    PRIVATE juce::pkgconfig_juce_graphics_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

foreach(library qmx_juce_base qmx_juce)
    # The modules are not our code: compile them without warnings. Our own
    # code keeps the recommended warnings through the PUBLIC flags above,
    # and sees the modules' headers as system headers.
    target_compile_options(${library} PRIVATE -w)
    # Line tables are enough to follow a report into the toolkit, and its
    # objects compile a fifth faster without full debug information.
    target_compile_options(${library} PRIVATE -g1)
    set_target_properties(${library} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endforeach()
# Re-export what the core modules give their users: their definitions and
# include folders.
target_compile_definitions(qmx_juce_base INTERFACE $<TARGET_PROPERTY:qmx_juce_base,COMPILE_DEFINITIONS>)
target_include_directories(qmx_juce_base SYSTEM INTERFACE $<TARGET_PROPERTY:qmx_juce_base,INCLUDE_DIRECTORIES>)

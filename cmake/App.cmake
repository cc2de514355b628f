# The program's own code: everything under App/ except the entry point goes
# into two libraries, so the tests and tools link exactly what the updater runs.
set(QMX_VENDOR_ID "0x1209" CACHE STRING "USB vendor ID of the controller's maker")
set(QMX_PRODUCT_ID "0x0001" CACHE STRING "USB product ID of the controller in update mode")

find_package(PkgConfig REQUIRED)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(X11 REQUIRED)

# The engine and all below it (the update file, the device facade, the
# transport, the Linux platform) and the text tables' reader link only the
# toolkit's core and event modules, so that a face without a window runs
# with no display and speaks the user's language. The window, the loader of
# its pictures and its fonts form the library above.
set(QMX_WINDOW_SOURCE_GLOBS App/Window/*.cpp App/Loader/Loader.cpp App/Linux/Fonts.cpp App/Linux/WindowStacking.cpp
    App/Linux/HeldKeys.cpp App/Linux/StartupNotification.cpp App/Linux/DialogFocus.cpp
    App/Linux/QueuedEventsWake.cpp)
list(TRANSFORM QMX_WINDOW_SOURCE_GLOBS PREPEND ${PROJECT_SOURCE_DIR}/)
file(GLOB QMX_WINDOW_SOURCES CONFIGURE_DEPENDS ${QMX_WINDOW_SOURCE_GLOBS})
file(GLOB QMX_CLI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/App/Cli/*.cpp)
file(GLOB_RECURSE QMX_ENGINE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/App/*.cpp)
list(REMOVE_ITEM QMX_ENGINE_SOURCES ${PROJECT_SOURCE_DIR}/App/Main.cpp ${QMX_WINDOW_SOURCES} ${QMX_CLI_SOURCES})

add_library(qmx_engine STATIC ${QMX_ENGINE_SOURCES})
target_include_directories(qmx_engine PUBLIC
    ${PROJECT_SOURCE_DIR}/App/Engine
    ${PROJECT_SOURCE_DIR}/App/Common
    ${PROJECT_SOURCE_DIR}/App/HidUtil
    ${PROJECT_SOURCE_DIR}/App/Linux
    ${PROJECT_SOURCE_DIR}/App/Loader)
target_compile_definitions(qmx_engine PUBLIC
    QMX_VENDOR_ID=${QMX_VENDOR_ID}
    QMX_PRODUCT_ID=${QMX_PRODUCT_ID})
target_link_libraries(qmx_engine PUBLIC qmx_juce_base qmx_binary PkgConfig::UDEV PkgConfig::SYSTEMD ${CMAKE_DL_LIBS})

add_library(qmx_core STATIC ${QMX_WINDOW_SOURCES})
target_include_directories(qmx_core PUBLIC
    ${PROJECT_SOURCE_DIR}/App/Window
    ${PROJECT_SOURCE_DIR}/App/Loader
    ${PROJECT_SOURCE_DIR}/App/Binary)
target_link_libraries(qmx_core PUBLIC qmx_engine qmx_juce qmx_binary X11::X11)

# The command line's face of the engine: qmx-update, with no window code.
list(REMOVE_ITEM QMX_CLI_SOURCES ${PROJECT_SOURCE_DIR}/App/Cli/CliMain.cpp)
add_library(qmx_cli STATIC ${QMX_CLI_SOURCES})
target_include_directories(qmx_cli PUBLIC ${PROJECT_SOURCE_DIR}/App/Cli)
target_link_libraries(qmx_cli PUBLIC qmx_engine)
add_executable(qmx-update App/Cli/CliMain.cpp)
target_link_libraries(qmx-update PRIVATE qmx_cli)
set_target_properties(qmx-update PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

juce_add_gui_app(QMXUpdateProgram
    PRODUCT_NAME "QMXUpdateProgram"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "QMX")
target_sources(QMXUpdateProgram PRIVATE App/Main.cpp)
target_link_libraries(QMXUpdateProgram PRIVATE qmx_core)
# The update file lies beside the executable, so keep the executable at a
# predictable place in the build tree.
set_target_properties(QMXUpdateProgram PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Further concerns each bring their own file.
file(GLOB QMX_EXTRA_CMAKE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/App*.cmake)
list(REMOVE_ITEM QMX_EXTRA_CMAKE ${PROJECT_SOURCE_DIR}/cmake/App.cmake)
foreach(extra ${QMX_EXTRA_CMAKE})
    include(${extra})
endforeach()

# The update-file check runs over the whole file at start-up: always optimise it.
set_source_files_properties(${PROJECT_SOURCE_DIR}/App/Engine/UpdateFile.cpp PROPERTIES COMPILE_OPTIONS "-O3")

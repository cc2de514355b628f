# The program's own code: everything under App/ except the entry point goes
# into one library, so the tests and tools link exactly what the updater runs.
set(QMX_VENDOR_ID "0x1209" CACHE STRING "USB vendor ID of the controller's maker")
set(QMX_PRODUCT_ID "0x0001" CACHE STRING "USB product ID of the controller in update mode")

find_package(PkgConfig REQUIRED)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(X11 REQUIRED)

file(GLOB_RECURSE QMX_CORE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/App/*.cpp)
list(REMOVE_ITEM QMX_CORE_SOURCES ${PROJECT_SOURCE_DIR}/App/Main.cpp)

add_library(qmx_core STATIC ${QMX_CORE_SOURCES})
target_include_directories(qmx_core PUBLIC
    ${PROJECT_SOURCE_DIR}/App/Window
    ${PROJECT_SOURCE_DIR}/App/Engine
    ${PROJECT_SOURCE_DIR}/App/Common
    ${PROJECT_SOURCE_DIR}/App/Loader
    ${PROJECT_SOURCE_DIR}/App/HidUtil
    ${PROJECT_SOURCE_DIR}/App/Linux
    ${PROJECT_SOURCE_DIR}/App/Binary)
target_compile_definitions(qmx_core PUBLIC
    QMX_VENDOR_ID=${QMX_VENDOR_ID}
    QMX_PRODUCT_ID=${QMX_PRODUCT_ID})
target_link_libraries(qmx_core PUBLIC qmx_juce qmx_binary PkgConfig::UDEV PkgConfig::SYSTEMD X11::X11 ${CMAKE_DL_LIBS})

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

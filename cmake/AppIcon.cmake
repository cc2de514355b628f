# The program's icon on its own window: the package's icon drawing, at one
# size that stays sharp where docks show it large or the desktop is scaled,
# embedded as icon_png_array, icon_png_length and icon_png_pointer.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QMX_WINDOW_ICON_SIZE 128)
set(QMX_WINDOW_ICON_DIR ${PROJECT_BINARY_DIR}/generated/window-icon)
set(QMX_WINDOW_ICON_PNG ${QMX_WINDOW_ICON_DIR}/${QMX_WINDOW_ICON_SIZE}x${QMX_WINDOW_ICON_SIZE}/icon.png)
set(QMX_WINDOW_ICON_SOURCE ${QMX_WINDOW_ICON_DIR}/icon_png.cpp)

add_custom_command(OUTPUT ${QMX_WINDOW_ICON_PNG}
    COMMAND Python3::Interpreter -B ${PROJECT_SOURCE_DIR}/packaging/draw-icon.py
            ${QMX_WINDOW_ICON_DIR} icon ${QMX_WINDOW_ICON_SIZE}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/draw-icon.py ${PROJECT_SOURCE_DIR}/tools/pngdraw.py
    COMMENT "Drawing the window's icon"
    VERBATIM)
add_custom_command(OUTPUT ${QMX_WINDOW_ICON_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${QMX_WINDOW_ICON_PNG} -DOUTPUT=${QMX_WINDOW_ICON_SOURCE} -DNAME=icon_png
            -P ${QMX_EMBED_SCRIPT}
    DEPENDS ${QMX_WINDOW_ICON_PNG} ${QMX_EMBED_SCRIPT}
    COMMENT "Embedding the window's icon"
    VERBATIM)

file(CONFIGURE OUTPUT ${QMX_WINDOW_ICON_DIR}/AppIcon.h CONTENT
"#pragma once

// The program's icon as PNG bytes, generated from the icon drawing at build time.
extern const unsigned char icon_png_array[];
extern const int icon_png_length;
extern const unsigned char* const icon_png_pointer;
")

# The window that shows it is part of the program's library.
target_sources(qmx_core PRIVATE ${QMX_WINDOW_ICON_SOURCE})
target_include_directories(qmx_core PRIVATE ${QMX_WINDOW_ICON_DIR})

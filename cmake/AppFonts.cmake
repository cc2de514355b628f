# Font lookup on Linux: fontconfig finds installed fonts (.ttc collections
# included), FreeType reads their glyphs.
pkg_check_modules(QMX_FONT_LIBS REQUIRED IMPORTED_TARGET freetype2 fontconfig)
target_link_libraries(qmx_core PUBLIC PkgConfig::QMX_FONT_LIBS)

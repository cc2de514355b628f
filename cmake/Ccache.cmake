# Compiles through ccache where it is installed. A second checkout in another
# folder hits the same cache: paths below the checkout are taken relative to
# it, the build folder itself is left out of the hash, and the toolkit's
# __DATE__ and __TIME__ do not count.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    get_filename_component(QMX_CCACHE_BASE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
    set(QMX_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${QMX_CCACHE_BASE}
        CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QMX_CCACHE_LAUNCHER})
    set(CMAKE_C_COMPILER_LAUNCHER ${QMX_CCACHE_LAUNCHER})
endif()

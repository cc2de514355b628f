# Embedded resources (text tables, warning picture) as byte arrays, generated
# at build time from the files in App/Binary.
add_library(qmx_binary STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.c)

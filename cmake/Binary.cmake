# Embedded resources: the text tables and the warning picture in App/Binary
# become byte arrays at build time, so translators and artists only ever edit
# the files themselves. Each file <stem>.<ext> gives <stem>_<ext>_array,
# <stem>_<ext>_length and <stem>_<ext>_pointer, declared in Binary.h.
set(QMX_RESOURCE_FILES
    english.txt french.txt german.txt spanish.txt italian.txt dutch.txt
    russian.txt portuguese.txt simplified_chinese.txt traditional_chinese.txt
    korean.txt japanese.txt language.txt warning.png)

set(QMX_BINARY_DIR ${PROJECT_BINARY_DIR}/generated/binary)
set(QMX_EMBED_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/EmbedResource.cmake)
set(QMX_BINARY_SOURCES)
set(QMX_BINARY_DECLARATIONS)

foreach(resource ${QMX_RESOURCE_FILES})
    get_filename_component(stem ${resource} NAME_WE)
    get_filename_component(extension ${resource} LAST_EXT)
    string(SUBSTRING ${extension} 1 -1 extension)
    set(name ${stem}_${extension})
    set(input ${PROJECT_SOURCE_DIR}/App/Binary/${resource})
    set(output ${QMX_BINARY_DIR}/${name}.cpp)

    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
                -P ${QMX_EMBED_SCRIPT}
        DEPENDS ${input} ${QMX_EMBED_SCRIPT}
        COMMENT "Embedding ${resource}"
        VERBATIM)
    list(APPEND QMX_BINARY_SOURCES ${output})
    string(APPEND QMX_BINARY_DECLARATIONS
        "extern const unsigned char ${name}_array[];\n"
        "extern const int ${name}_length;\n"
        "extern const unsigned char* const ${name}_pointer;\n\n")
endforeach()

file(CONFIGURE OUTPUT ${QMX_BINARY_DIR}/Binary.h CONTENT
"#pragma once

// Generated from the list of embedded resources; the arrays carry no
// terminating NUL, their lengths bound every read.

@QMX_BINARY_DECLARATIONS@" @ONLY)

add_library(qmx_binary STATIC ${QMX_BINARY_SOURCES})
target_include_directories(qmx_binary PUBLIC ${QMX_BINARY_DIR})

# Turns one resource file into a C++ source file: its bytes as <NAME>_array,
# their count as <NAME>_length and the address of the first byte as
# <NAME>_pointer. Run in script mode:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<name> -P EmbedResource.cmake
foreach(required INPUT OUTPUT NAME)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "EmbedResource.cmake needs -D${required}=...")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_digits)
math(EXPR length "${hex_digits} / 2")

if(length EQUAL 0)
    # C++ has no empty arrays; the length still says there are no bytes.
    set(bytes "0x00,")
else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
    string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
endif()

get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source_name} at build time; edit that file instead.
#include \"Binary.h\"

extern const unsigned char ${NAME}_array[] = {
    ${bytes}
};
extern const int ${NAME}_length = ${length};
extern const unsigned char* const ${NAME}_pointer = ${NAME}_array;
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

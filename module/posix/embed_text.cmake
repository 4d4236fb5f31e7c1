# Writes a C++ source defining `const unsigned char NAME[]` with the bytes of INPUT and a final NUL.
# Included with INPUT, OUTPUT and NAME set (or run with -P and -D for each).
get_filename_component(input_name "${INPUT}" NAME)
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${input_name}; do not edit.\nextern const unsigned char ${NAME}[];\nconst unsigned char ${NAME}[] = {\n    ${bytes}0x00};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Run as: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<ns::name> -P EmbedFile.cmake
# Writes a C++ source defining `extern const std::string_view <name>` in the
# namespace of SYMBOL that holds the file's bytes exactly.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _body "${_hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n  " _body "${_body}")
string(REGEX MATCH "^(.*)::([^:]+)$" _m "${SYMBOL}")
set(_ns "${CMAKE_MATCH_1}")
set(_name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace ${_ns} {\nnamespace {\nconstexpr char kBytes[] = {\n  ${_body}'\\0'};\n}  // namespace\nextern const std::string_view ${_name};\nconst std::string_view ${_name}{kBytes, ${_bytes}};\n}  // namespace ${_ns}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Writes a C++ source whose function returns the bytes of a file, so the file
# travels inside the program. Run by the build (cmake -P) with:
#   -DINPUT=<file> -DOUTPUT=<source to write> -DHEADER=<include of the declaration>
#   -DFUNCTION=<qualified name of a function returning std::string_view>
file(READ "${INPUT}" hex HEX)
get_filename_component(name "${INPUT}" NAME)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line keeps the source readable in a diff and quick to compile.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
set(line "")
foreach(i RANGE 1 16)
  string(APPEND line "'[^']*',")
endforeach()
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Made by cmake/embed_bytes.cmake from ${name}; do not edit.
#include \"${HEADER}\"

namespace {
const char kBytes[${size} + 1] = {
    ${bytes}};
}  // namespace

std::string_view ${FUNCTION}() { return {kBytes, ${size}}; }
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

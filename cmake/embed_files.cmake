# cmake -DOUTPUT=FILE.cpp -DHEADER=NAME.h -DFILES="SYMBOL=PATH|..." -P embed_files.cmake
# Writes FILE.cpp with each file's bytes as `const char SYMBOL[]` and its size
# as `const std::size_t SYMBOL_SIZE`, as the header declares them.
set(_text "// Made by cmake/embed_files.cmake from the files named below; do not edit.\n#include \"${HEADER}\"\n\n")
string(REPLACE "|" ";" _pairs "${FILES}")
foreach(_pair IN LISTS _pairs)
    string(FIND "${_pair}" "=" _at)
    string(SUBSTRING "${_pair}" 0 ${_at} _symbol)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${_pair}" ${_at} -1 _path)
    file(READ "${_path}" _hex HEX)
    string(LENGTH "${_hex}" _digits)
    math(EXPR _size "${_digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
    get_filename_component(_name "${_path}" NAME)
    string(APPEND _text "// ${_name}\nextern const char ${_symbol}[] = {${_bytes}'\\0'};\n"
           "extern const std::size_t ${_symbol}_SIZE = ${_size};\n\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${_text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

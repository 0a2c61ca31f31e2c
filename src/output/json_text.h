// Text as a JSON string, for the documents and messages a run writes
// (run.json, the published packages' headers): quotes included, the quote
// and the backslash escaped, \n \r \t as such and every other control byte
// as \u00XX, valid UTF-8 passed as it is, and each byte that is no part of
// valid UTF-8 (a stray byte, a cut or overlong sequence, a surrogate) as
// U+FFFD.
#pragma once

#include <string>

std::string json_string(const std::string &text);

// Texts that come from elsewhere (device descriptors, other programs' names,
// file names) made safe to show on a terminal.
#pragma once

#include <string>

// text with every byte outside printable ASCII (control bytes, DEL, and
// bytes above 0x7F, which may be C1 controls) and the backslash written as
// \xNN, so that no escape sequence reaches the terminal.
std::string printable_text(const std::string &text);

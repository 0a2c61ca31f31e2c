// Standard output pointed at the null device, for a run that is to print
// nothing there (--quiet).
#pragma once

// Flushes standard output, then makes its descriptor write to the null
// device (/dev/null on POSIX, NUL on Windows), so that nothing printed from
// then on reaches what it was. False, with standard output as it was, when
// the null device can't be opened.
bool discard_standard_output();

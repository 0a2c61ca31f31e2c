// Single precision as IEEE 754 has it, also where float expressions may be
// evaluated wider than their type (FLT_EVAL_METHOD != 0, as on x87): there a
// store through volatile forces the rounding to single precision that the
// old decoder's arithmetic relies on. Elsewhere it changes nothing.
#pragma once

#include <cfloat>

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
inline float as_single(float x) { return x; }
#else
inline float as_single(float x) {
    volatile float f = x;
    return f;
}
#endif

// Digits of one floating-point conversion ("e", "E", "f", "g", "G") of the
// output engine, as the pieces it emits in order. Pure code, no allocation.
#pragma once

#include <cstdint>

namespace lm::fmt {

struct FloatPieces {
    // NaN and infinities: `special` is their text and nothing else is set.
    const char* special = nullptr;
    bool negative = false;     // a "-" sign is due (never for -0.0)
    char int_digits[20] = {};  // integer digits that were generated
    int int_len = 0;
    std::int64_t int_zeros = 0;  // integer places beyond the generated digits
    bool point = false;
    std::int64_t lead_zeros = 0;  // zeros between the point and the decimals
    char decimals[20] = {};
    int dec_len = 0;
    std::int64_t fill_zeros = 0;  // zeros up to the precision
    char exponent[8] = {};        // "e+05", "E-123"; empty when not printed
    int exp_len = 0;
};

// `precision` < 0 means absent (6). `alt` is the "#" flag.
void format_double(double value, char conversion, int precision, bool alt, FloatPieces& out);

}  // namespace lm::fmt

/*
 * Turns a batch result into one line of text and back, and keeps the last result in a file-level
 * variable. Parsing is strict: the three fields must come in the written order with single spaces
 * between them and nothing after the last. Both directions handle only the first three members, so
 * the summary figures do not survive the trip through text.
 */
#include "modpak/batch_result.h"

#include <cstdint>
#include <cstring>

namespace modpak {

namespace {

BatchResult g_last_batch_result;

// Reads "key=" and a decimal number; advances *p past it.
bool read_field(const char** p, const char* key, bool allow_sign, long* value) {
    const std::size_t key_len = std::strlen(key);
    if (std::strncmp(*p, key, key_len) != 0 || (*p)[key_len] != '=') return false;
    const char* q = *p + key_len + 1;
    bool negative = false;
    if (allow_sign && *q == '-') {
        negative = true;
        ++q;
    }
    if (*q < '0' || *q > '9') return false;
    long v = 0;
    while (*q >= '0' && *q <= '9') {
        // Refuses a further digit before the value could pass INT32_MAX: from 214748363 the next
        // step gives at most 2147483639, while 214748364 is already refused.
        if (v > (INT32_MAX - 9) / 10) return false;
        v = v * 10 + (*q - '0');
        ++q;
    }
    *value = negative ? -v : v;
    *p = q;
    return true;
}

}  // namespace

BatchResult last_batch_result() {
    return g_last_batch_result;
}
void set_last_batch_result(const BatchResult& result) {
    g_last_batch_result = result;
}

bool format_batch_result(const BatchResult& result, char* buf, std::size_t size) {
    // The longest text, with an 11-character zip_lms and two 10-digit counts, is 66 characters and
    // a NUL, so put needs no bounds check.
    char text[80];
    std::size_t len = 0;
    auto put = [&](const char* piece) {
        const std::size_t n = std::strlen(piece);
        std::memcpy(text + len, piece, n);
        len += n;
    };
    auto put_number = [&](long v) {
        char digits[24];
        std::size_t n = 0;
        const bool negative = v < 0;
        unsigned long u =
            negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        // The test comes last so that 0 still yields one digit; digits come out lowest first and
        // are copied in reverse.
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) text[len++] = '-';
        while (n > 0) text[len++] = digits[--n];
    };
    put("zip_lms=");
    put_number(result.zip_lms);
    put(" tocs_failed=");
    put_number(result.tocs_failed);
    put(" files_failed=");
    put_number(result.files_failed);
    text[len] = '\0';
    if (len + 1 > size) return false;
    std::memcpy(buf, text, len + 1);
    return true;
}

bool parse_batch_result(const char* text, BatchResult* out) {
    if (text == nullptr) return false;
    long r = 0, t = 0, f = 0;
    const char* p = text;
    if (!read_field(&p, "zip_lms", true, &r) || *p++ != ' ') return false;
    if (!read_field(&p, "tocs_failed", false, &t) || *p++ != ' ') return false;
    if (!read_field(&p, "files_failed", false, &f) || *p != '\0') return false;
    out->zip_lms = static_cast<int>(r);
    out->tocs_failed = static_cast<unsigned>(t);
    out->files_failed = static_cast<unsigned>(f);
    return true;
}

}  // namespace modpak

// What the pool and hex dumps print, collected for the tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace dumptest {

inline std::string& printed() {
    static std::string text;
    return text;
}

inline int collect(const char* fmt, ...) {
    char piece[512];
    std::va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(piece, sizeof piece, fmt, args);
    va_end(args);
    printed() += piece;
    return n;
}

// Takes what was printed since the last call.
inline std::string take() {
    std::string text;
    text.swap(printed());
    return text;
}

}  // namespace dumptest

// Chained snrprintf into one caller buffer, shared by the text dumps.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "utils/src/strings/strutil.h"

class DumpText {
  public:
    DumpText(char* buf, std::size_t size) : buf_(buf), size_(size), room_(size) {}

    // Appends one piece; once a piece did not fit, nothing more is written.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (room_ == 0) return;
        std::va_list args;
        va_start(args, fmt);
        room_ = vsnrprintf(buf_ + (size_ - room_), room_, fmt, args);
        va_end(args);
    }
    std::size_t room() const { return room_; }

  private:
    char* buf_;
    std::size_t size_;
    std::size_t room_;
};

// Register and stack words print as "%08lx" so that a host address shows whole.
inline unsigned long word_arg(std::uintptr_t w) {
    return static_cast<unsigned long>(w);
}

// A set of 255 field bits (field i has tag 0x100 + i), kept as sixteen
// 16-bit words: bit i lies in word i / 16, bit i % 16.
#pragma once

#include <cstdint>

class em_FieldBits {
  public:
    static constexpr unsigned SIZE = 255;

    bool test(unsigned i) const { return i < SIZE && (words_[i / 16] >> (i % 16) & 1u) != 0; }
    void set(unsigned i) {
        if (i < SIZE) words_[i / 16] = static_cast<std::uint16_t>(words_[i / 16] | 1u << (i % 16));
    }
    void reset(unsigned i) {
        if (i < SIZE)
            words_[i / 16] = static_cast<std::uint16_t>(words_[i / 16] & ~(1u << (i % 16)));
    }
    void clear() {
        for (std::uint16_t& w : words_) w = 0;
    }
    bool any() const {
        for (std::uint16_t w : words_)
            if (w != 0) return true;
        return false;
    }
    std::uint16_t word(unsigned n) const { return n < 16 ? words_[n] : 0; }

  private:
    std::uint16_t words_[16] = {};
};

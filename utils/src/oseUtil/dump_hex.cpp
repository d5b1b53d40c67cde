// Hex dumps for output that is shown as HTML: every line ends in "\r\n" and
// the text column escapes the characters that HTML gives a meaning.
#include <cstring>

#include "platform/be.h"
#include "utils/src/oseUtil/dumps.h"

namespace {

// The unit must be a power of two that divides 16: the start address is aligned with a mask of
// unit - 1, and a line always holds 16 / unit whole units.
struct HexMode {
    std::size_t unit;   // bytes per unit
    bool spaced;        // a space before each unit
    bool unit_counter;  // the label counts units instead of bytes
};

// Modes without a case of their own fall back to spaced bytes with a byte label. The text mode 'a'
// lands there too, and its unit of 1 leaves address and length unrounded.
HexMode mode_of(int mode) {
    switch (mode) {
        case '1':
            return {1, true, true};
        case '2':
            return {2, true, true};
        case '4':
            return {4, true, true};
        case 'L':
        case 'l':
            return {4, true, false};
        case 'S':
        case 's':
            return {2, true, false};
        case 'P':
        case 'p':
            return {4, false, false};
        case 'r':
            return {4, false, true};
        default:
            return {1, true, false};
    }
}

// Gives one visible column per byte, however long the escape. Data reaches out as an argument of
// "%c", so a '%' among the bytes is not read as a format.
void text_column(DumpOutFn* out, const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (c < 32 || c >= 127)
            out(".");
        else if (c == '&')
            out("&amp;");
        else if (c == '<')
            out("&lt;");
        else if (c == '>')
            out("&gt;");
        else
            out("%c", c);
    }
}

}  // namespace

void vHexDump(DumpOutFn* out, PpcWord ignored, const void* address, std::size_t length,
              unsigned long base, const char* title, int mode) {
    (void)ignored;
    if (title != nullptr) out("  <B>%s</B>\r\n", title);
    const HexMode m = mode_of(mode);
    // Rounds down to a unit boundary: with 4-byte units, an address ending in 1 starts at the one
    // ending in 0.
    auto start = reinterpret_cast<PpcWord>(address) & ~static_cast<PpcWord>(m.unit - 1);
    // Rounds up to whole units, so the loop below reads no partial unit: 5 bytes in 4-byte units
    // become 8.
    length = (length + m.unit - 1) / m.unit * m.unit;
    const auto* bytes = reinterpret_cast<const unsigned char*>(start);
    const std::size_t unit_width = m.unit * 2 + (m.spaced ? 1 : 0);
    const std::size_t full_width = 16 / m.unit * unit_width;
    unsigned long counter = base;

    for (std::size_t off = 0; off < length; off += 16) {
        const std::size_t n = length - off < 16 ? length - off : 16;
        const unsigned char* line = bytes + off;
        // Text alone, with no label, padding or line end, so the pieces of 16 bytes join into one
        // run.
        if (mode == 'a') {
            text_column(out, line, n);
            continue;
        }
        // For a second line with base 0, mode '4' prints 4 (units) and mode 'l' prints 0x10
        // (bytes).
        out("  0x%06lx  ", m.unit_counter ? counter : base + off);
        counter += 16 / m.unit;
        for (std::size_t i = 0; i < n; i += m.unit) {
            const char* sp = m.spaced ? " " : "";
            if (m.unit == 1)
                out(" %02x", line[i]);
            else if (m.unit == 2)
                out(" %04x", ose::load_be16(line + i));
            else
                out("%s%08lx", sp, static_cast<unsigned long>(ose::load_be32(line + i)));
        }
        // Fills a short line so that its text starts in the same column as on a full one. One
        // spaced 4-byte unit: 36 - 9 + 3 = 30 blanks; a full line gets 3.
        out("%*s", static_cast<int>(full_width - n / m.unit * unit_width + 3), "");
        text_column(out, line, n);
        out("\r\n");
    }
}

// Works on a copy fetched with get_mem, so unreadable memory shows as ten question marks. Each
// path fills ten visible columns.
void vDumpAscii(DumpOutFn* out, ose::PROCESS pid, PpcWord address, std::size_t length) {
    constexpr std::size_t kColumns = 10;
    unsigned char copy[kColumns];
    const std::size_t n = length < kColumns ? length : kColumns;
    if (!ose::get_mem(pid, address, copy, n)) {
        out("??????????");
        return;
    }
    vHexDump(out, 0, copy, n, 0, nullptr, 'a');
    // The precision cuts the dots to the columns still empty: 7 of them for 3 bytes.
    out("%.*s", static_cast<int>(kColumns - n), "..........");
}

// The load module's formatted output and input engines. They follow the C
// library's printf and scanf with the load module's own extensions and limits
// ("%A" socket addresses, "%F" printed as a letter, 16 significant digits).
//
// Output differs from the C library in these points:
//  - one length letter: "h" (unsigned conversions keep the low 16 bits, "%hn"
//    stores a short; "%hd"/"%hi" print the full int), "l" (long; "%ln" stores
//    a long), "L" (no effect; floating arguments are always read as double).
//    "ll", "z", "j", "t" are not length letters.
//  - "p" prints a pointer as "x" does: lowercase hex, no prefix, "#" adds none.
//  - "%A" takes a pointer to a socket address; family 2 (byte 1) prints bytes
//    4..7 as "a.b.c.d", any other family prints nothing, null prints "(null)".
//    Width and precision then apply as for "%s".
//  - any other conversion character, "F" included, prints itself with the
//    width applied and takes no argument; "%5%" pads its "%".
//  - "%s" of a null pointer prints "(null)", cut by the precision.
//  - a zero integer with precision 0 produces nothing, not even its padding.
//  - digit widths stop growing at 32759; a negative "*" precision counts as 0.
//  - floating point: at most 16 significant digits are generated, further
//    requested places print as 0; a remaining digit of 5 or more rounds up
//    (no round-half-even); NaN and infinities print "NaN", "-NaN", "Inf",
//    "-Inf" as strings (precision cuts them, "+", " " and "0" do not apply);
//    -0.0 prints without a sign.
//  - the compiler's format check knows "%A" and "%F" as floating conversions
//    and warns about them; call sites that use them silence -Wformat locally.
//  - a format that ends inside a conversion ("abc%", "%-5") ends the output
//    there; the unfinished conversion prints nothing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace lm {

// ---------------------------------------------------------------- output

// Receives each piece of formatted text: every literal run, prefix, digit run
// and padding chunk (at most 32 characters) in one call each. A negative
// result stops formatting. After the last piece it is called once with
// (context, nullptr, 0) to finish.
using OutFn = int (*)(void* context, const char* chars, std::size_t count);

// Formats `fmt` with `args` into calls of `out`. Returns the number of
// characters passed to `out`, or -1 when `out` failed (also at the finishing
// call) or the count would not fit an int.
int _vsOutFmt(OutFn out, void* context, const char* fmt, std::va_list args)
    __attribute__((format(printf, 3, 0)));

// String sink for `snprintfOutFoo`.
struct StringSink {
    char* dest;           // next free character
    std::uint32_t space;  // bytes left, the terminator included
};
// `space` that means "no limit" (sprintf).
inline constexpr std::uint32_t kUnlimitedSpace = 0xFFFFFFFFu;

// Output function of a StringSink (context). Copies while more than the
// terminator's byte is left; 0 if the piece fit, else terminates and returns
// -1. The finishing call terminates and returns 0, or -1 when `space` is 0.
int snprintfOutFoo(void* sink, const char* chars, std::size_t count);

// Formats into buf of `size` bytes. The count, or -1 when the text did not fit
// (buf then holds as much as fits, terminated) or when size is 0 (nothing
// written).
int snprintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buf, std::size_t size, const char* fmt, std::va_list args)
    __attribute__((format(printf, 3, 0)));
// Formats into buf without a limit; the count.
int sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vsprintf(char* buf, const char* fmt, std::va_list args) __attribute__((format(printf, 2, 0)));

// ---------------------------------------------------------------- input

// Character functions of the input engine: the next character as 0..255 or -1
// at the end; `get` consumes it, `unget` gives a consumed one back.
using PeekFn = int (*)(void* context);
using GetFn = int (*)(void* context);
using UngetFn = int (*)(int c, void* context);

// Scans input through the three functions. Returns the number of assignments,
// or -1 when "%c" or "%s" met the end of input before any assignment.
// Differences from the C library: no floating conversions (one of "e E f g G
// a" ends the scan without taking its argument; any other unknown conversion
// assigns nothing and takes nothing); "h" stores a short, "l" a long, "%p" a
// pointer-sized integer; numbers are at most 39 characters; values that do not
// fit an int (unsigned int) saturate as a 32-bit strtol (strtoul) would;
// white space is skipped before "%n" too; "%x" and "%p" take "0x" only as
// the number's first two characters (not behind a sign).
int _vsInFmt(PeekFn peek, GetFn get, UngetFn unget, void* context, const char* fmt,
             std::va_list args) __attribute__((format(scanf, 5, 0)));

// String source for `peekch`, `getch` and `ungetch` (their context).
struct StringSource {
    const char* buffer;  // NUL-terminated input
    std::int32_t index;  // position of the next character
};
// The next character as 0..255, or -1 at the terminator.
int peekch(void* source);
// As peekch, consuming it (the index never passes the terminator).
int getch(void* source);
// Moves back over `c`, which must be the character just consumed (assertion
// stop otherwise). Returns c.
int ungetch(int c, void* source);

// Fills the 256-entry table with the scan set that starts at `fmt` (just
// after "["): non-zero for members. Returns the position after the closing
// "]", or the end of the format.
const char* compute_scanset(unsigned char table[256], const char* fmt);

// _vsInFmt over `text` from its start.
int sscanf(const char* text, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace lm

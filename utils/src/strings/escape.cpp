// Backslash escape sequences in configuration and command texts.
#include "utils/src/strings/strutil.h"

char getEscapedChar(char c) {
    switch (c) {
        case '0':
            return '\0';
        case '\\':
            return '\\';
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return c;
    }
}

int translateEscapeSequences(char* text) {
    if (text == nullptr) return 1;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        // A backslash at the very end has nothing to escape; never step over
        // the terminator.
        if (in[1] == '\0') break;
        *out++ = getEscapedChar(*++in);
    }
    *out = '\0';
    return 1;
}

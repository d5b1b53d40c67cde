// The start-up code's argument vector from "ARGV".
#include <cstring>

#include "host/loader.h"

namespace host {

std::vector<std::string> split_argv(const char* text) {
    if (text == nullptr) return {"noname"};
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        // Quotes are dropped but still start a word, so "" yields an empty argument and a"b c"d
        // yields the single word ab cd.
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && std::strchr(" \t\f\r\n", c) != nullptr) {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // An unclosed quote simply runs to the end of the text, and its word is kept.
    if (in_word) out.push_back(word);
    if (out.empty()) out.push_back("noname");
    return out;
}

}  // namespace host

// String copy in the load module's heap.
#include <cstring>

#include "loadmod/src/memory/lm_malloc.h"
#include "utils/src/strings/strutil.h"

namespace lm {

char* strdup(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(lm::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace lm

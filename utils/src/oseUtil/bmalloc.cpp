// Zero-filled heap memory.
#include <cstring>

#include "loadmod/src/memory/lm_malloc.h"
#include "utils/src/oseUtil/ose_util.h"

void* bmalloc(std::size_t size) {
    void* block = lm::malloc(size);
    // A failed allocation is passed on as null.
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

// Takes blocks from bmalloc, which get their memory from lm::malloc.
void bfree(void* block) {
    lm::free(block);
}

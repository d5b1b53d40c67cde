// The load module's malloc family: every process allocates from the heap of
// its block (the board's main heap before its block has one of its own).
#pragma once

#include <cstddef>

namespace lm {

void* malloc(std::size_t size);
void* calloc(std::size_t count, std::size_t size);
void* realloc(void* block, std::size_t size);
void free(void* block);

}  // namespace lm

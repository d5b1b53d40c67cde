// The load module's malloc family: every process allocates from the heap of
// its block (the board's main heap before its block has one of its own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lm {

void* malloc(std::size_t size);
void* calloc(std::size_t count, std::size_t size);
void* realloc(void* block, std::size_t size);
void free(void* block);

}  // namespace lm

void* zzmalloc(std::size_t size);
void* zzcalloc(std::size_t count, std::size_t size);
void* zzrealloc(void* block, std::size_t size);
// Through the caller's client, without the debug prefix and without the
// out-of-memory handling.
void* malloc_secure(std::size_t size);

// The start of the block that an lm::malloc pointer lies in (the pointer
// itself unless a debug prefix precedes it).
void* malloc_block_start(void* user);

// Forgets the remembered client and debug setting (the load module's start).
// Each process's are read from the environment again at its next allocation
// once any variable of the board has changed, and whenever a client has ended.
void malloc_env_reset();

// Debug prefix before the user data while "VUDE_MALLOC_DEBUG" is on. Host
// figures: 52 pointer-sized words, 416 bytes, so the user data stays 16-byte
// aligned (the target's is 51 words of 4 bytes, 204 bytes). Word 0 holds
// "STCK", word 1 6154, words 2..49 the allocating call stack, and the last
// word (distance back to the block) + 1, which is odd where a block's owner
// word would be even.
inline constexpr std::size_t kDebugWords = 52;
inline constexpr std::size_t kDebugPrefix = kDebugWords * sizeof(std::uintptr_t);
inline constexpr std::uintptr_t kDebugMagic = 6154;

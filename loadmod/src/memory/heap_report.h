// What the heap prints and raises: the allocation trace and the fatal errors.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryClient;

// Non-zero: every allocate and free of every heap is printed.
extern std::uint32_t vude_heap_trace;

void heap_trace_allocate(const void* result, const MemoryClient* client, std::size_t size);
// `suffix` follows the process name (" - Attempting to free memory twice").
void heap_trace_free(const MemoryClient* client, const void* block, const char* suffix);

// Heap corruption seen at free time: raises amcpevt_heap_error1 with `text`
// and the block, then stops the calling process on an assertion.
[[noreturn]] void heap_error1(const char* text, const void* block);

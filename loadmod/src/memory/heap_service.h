// How processes find their heap, and VUDE's side of the heap requests.
//
// A process's client is its numeric variable "A"; a block's heap is its text
// variable "H" (the heap's address in hex, "0" for none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "loadmod/src/memory/heap.h"
#include "platform/ose.h"

// VUDE tells the heap who it is when it starts (0: not yet running). Until
// then a heap cannot grow beyond its regions.
void vude_set_heap_server(ose::PROCESS vude);
ose::PROCESS vude_heap_server();

// Block variable "H".
void vude_set_block_heap(ose::PROCESS bid, VudeHeap* heap);
VudeHeap* vude_block_heap(ose::PROCESS bid);

// Builds the load module's main heap for the caller's block; run once by the
// start-up code before `main`.
void init_system_zep_heap();

// The caller's client, registering it first when needed; null without one.
MemoryClient* getmc();

// A block of `size` user bytes on the load module's main heap that belongs to
// no client, for data that must outlive the calling process, its block and
// its block's heap: the main heap lives until the load module ends. Any
// process frees it with lm::free. The caller's client holds the heap's lock
// meanwhile; null for a caller without a heap client (a pool's caller must
// not wait for a heap lock), before the main heap exists, or without memory.
void* main_heap_alloc_ownerless(std::size_t size);
// Counts the runs of init_system_zep_heap: what lives on the main heap of an
// earlier run (a further board in the same host process) went with it.
std::uint32_t main_heap_run();
void vude_register_for_heap();

// VUDE's handlers. Each takes the received buffer; a buffer that was answered
// is sent back and *sig cleared, anything left is for the caller to free.
void vude_register_heap_user(ose::SIGNAL** sig);  // 6174, answered 6175
void vude_handle_heap_attach(ose::SIGNAL** sig);  // 6177
void vude_extend_heap(ose::SIGNAL** sig);         // 6156, answered 6157
// Dispatches 6156, 6174, 6177 and the region tick 6176; false for any
// other number.
bool vude_handle_heap_signal(ose::SIGNAL** sig);

// Adds a region of `size` bytes for `pid` to `heap`: 0 on success, 1 without
// memory.
int vude_extend_heap_local(ose::PROCESS pid, std::size_t size, VudeHeap* heap);

void vude_get_heap_info(VudeHeap* heap, dblq** free_list, std::size_t* allocated,
                        std::size_t* total, std::size_t* reserved);
// Totals of the caller's block's heap; false when it has none.
bool vude_heap_status(std::size_t* total, std::size_t* free);
// Previous setting, or -1 when the caller's block has no heap.
int vude_set_heap_extend(int on);
void vude_set_heap_return(int on);

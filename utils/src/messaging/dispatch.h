// Signal dispatcher: lets several libraries of one process share its receive
// loop. Each library registers a static map of (signal number, handler) rows;
// the loop hands every signal it does not serve itself to
// dispatch_DispatchSignal. Handles are opaque and checked on every call.
#pragma once

#include <cstdint>

#include "platform/ose.h"

// Result codes of the dispatch_ functions.
enum : int {
    DISPATCH_OK = 0,
    DISPATCH_NO_HANDLER = 1,  // dispatching only: nobody registered for the number
    DISPATCH_BAD_ARGUMENT = 2,
    DISPATCH_BAD_HANDLE = 3,  // null, or a guard word other than 0xFEEDFACE
    DISPATCH_NO_MEMORY = 4,
};

// The event signal; it is offered first under its event identifier.
inline constexpr ose::SIGSELECT DISPATCH_EVENT_SIGNAL = 0x505;

// Returns 1 when it has taken the signal (freed or kept it); any other value
// leaves ownership with the caller. The context is the registration's, pointer
// sized on the host (a 32-bit word on the target).
using dispatch_handler_t = int (*)(ose::SIGNAL* sig, std::uintptr_t context);

struct dispatch_map_s {
    std::uint32_t sigNo;
    dispatch_handler_t handler;
};

// Makes a dispatcher. 2: null out pointer; 4: no memory.
int dispatch_Init(void** handle);
// Registers `count` rows under a fresh registration ID (stored in *regId only
// on success). 2: null regId, a null map with rows, or a row without handler;
// 3: bad handle; 4: no memory (rows added before the failure stay registered).
int dispatch_Register(void* handle, const dispatch_map_s* map, unsigned count, std::uint32_t* regId,
                      std::uintptr_t context);
// Removes every entry of the registration; an unknown ID is no error.
int dispatch_Deregister(void* handle, std::uint32_t regId);
// Calls the handlers of the signal's number in registration order until one
// takes it. 0 with *taken 0 or 1; 1: no handler registered; 2: null signal
// or flag; 3: bad handle.
int dispatch_DispatchSignal(void* handle, ose::SIGNAL* sig, unsigned char* taken);
// A select list (count, then every number ever registered, ascending) in
// memory from lm::malloc that the caller frees with lm::free; null when no
// number was ever registered. 4 when the list cannot be allocated.
int dispatch_GenerateSigSelectList(void* handle, ose::SIGSELECT** list);
// Fairness settings of dispatch_receive: a yield every yieldPeriod + 2 calls
// that do not block, and at most priorityRunLimit + 1 priority signals in a
// row (0: no limit). 2 for a null handle, 3 for an invalid one.
int dispatch_InitReceive(void* handle, int yieldPeriod, int priorityRunLimit);
// Receives with precedence for `priority` (may be null) over `general` (null:
// any signal). *sig is set to null first.
int dispatch_receive(void* handle, ose::SIGNAL** sig, const ose::SIGSELECT* priority,
                     const ose::SIGSELECT* general);
// As dispatch_receive, waiting at most timeoutMs (0 polls; 0xFFFFFFFF is
// refused with 2). *sig is null on time-out.
int dispatch_receive_w_tmo(void* handle, ose::SIGNAL** sig, std::uint32_t timeoutMs,
                           const ose::SIGSELECT* priority, const ose::SIGSELECT* general);
// Frees every entry and destroys the dispatcher.
int dispatch_Cleanup(void* handle);

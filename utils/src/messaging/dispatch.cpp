// The flat dispatch_ interface: argument and handle checks, then the object.
#include "utils/src/messaging/dispatch.h"

#include <new>

#include "loadmod/src/memory/lm_malloc.h"
#include "utils/src/messaging/dispatcher.h"

namespace {

// The null test has to come first because validate() is a member call. Entry points get null back
// for a null handle as well as for a failed validation.
Dispatcher* valid(void* handle) {
    auto* d = static_cast<Dispatcher*>(handle);
    return d != nullptr && d->validate() == DISPATCH_OK ? d : nullptr;
}

// The object was built with placement new in lm::malloc memory, so the destructor is called by
// hand and the block goes back to the same heap; delete would use the wrong one.
void destroy(Dispatcher* d) {
    d->~Dispatcher();
    lm::free(d);
}

}  // namespace

int dispatch_Init(void** handle) {
    if (handle == nullptr) return DISPATCH_BAD_ARGUMENT;
    void* memory = lm::malloc(sizeof(Dispatcher));
    if (memory == nullptr) return DISPATCH_NO_MEMORY;
    auto* d = new (memory) Dispatcher();
    // When init() fails, the object is torn down here and *handle keeps its old value.
    if (int rc = d->init(); rc != DISPATCH_OK) {
        destroy(d);
        return rc;
    }
    *handle = d;
    return DISPATCH_OK;
}

int dispatch_Register(void* handle, const dispatch_map_s* map, unsigned count, std::uint32_t* regId,
                      std::uintptr_t context) {
    if (regId == nullptr) return DISPATCH_BAD_ARGUMENT;
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    if (count > 0 && map == nullptr) return DISPATCH_BAD_ARGUMENT;
    // Checking all rows before reg() runs means a bad last row leaves the earlier ones
    // unregistered too.
    for (unsigned i = 0; i < count; ++i) {
        if (map[i].handler == nullptr) return DISPATCH_BAD_ARGUMENT;
    }
    // The local copy keeps *regId unchanged when reg() fails.
    std::uint32_t id = 0;
    const int rc = d->reg(map, count, &id, context);
    if (rc == DISPATCH_OK) *regId = id;
    return rc;
}

int dispatch_Deregister(void* handle, std::uint32_t regId) {
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    return d->dereg(regId);
}

int dispatch_DispatchSignal(void* handle, ose::SIGNAL* sig, unsigned char* taken) {
    if (sig == nullptr || taken == nullptr) return DISPATCH_BAD_ARGUMENT;
    *taken = 0;
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    // The flag reaches the caller only with DISPATCH_OK; with any other code *taken stays 0.
    unsigned char result = 0;
    const int rc = d->dispatch(sig, &result);
    if (rc == DISPATCH_OK) *taken = result;
    return rc;
}

int dispatch_GenerateSigSelectList(void* handle, ose::SIGSELECT** list) {
    if (list == nullptr) return DISPATCH_BAD_ARGUMENT;
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    return d->generateSigSelectList(list);
}

int dispatch_InitReceive(void* handle, int yieldPeriod, int priorityRunLimit) {
    // valid() would report null as a bad handle, but this function answers null with
    // DISPATCH_BAD_ARGUMENT.
    if (handle == nullptr) return DISPATCH_BAD_ARGUMENT;
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    d->initReceive(yieldPeriod, priorityRunLimit);
    return DISPATCH_OK;
}

int dispatch_receive(void* handle, ose::SIGNAL** sig, const ose::SIGSELECT* priority,
                     const ose::SIGSELECT* general) {
    if (sig == nullptr) return DISPATCH_BAD_ARGUMENT;
    *sig = nullptr;
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    *sig = d->receive(priority, general);
    return DISPATCH_OK;
}

int dispatch_receive_w_tmo(void* handle, ose::SIGNAL** sig, std::uint32_t timeoutMs,
                           const ose::SIGSELECT* priority, const ose::SIGSELECT* general) {
    if (sig == nullptr) return DISPATCH_BAD_ARGUMENT;
    *sig = nullptr;
    // The order decides the code: with 0xFFFFFFFF a null handle gives 3, while a handle that would
    // fail validation gives 2, since the guard check comes last.
    if (handle == nullptr) return DISPATCH_BAD_HANDLE;
    if (timeoutMs == 0xFFFFFFFFu) return DISPATCH_BAD_ARGUMENT;
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    *sig = d->receive_w_tmo(timeoutMs, priority, general);
    return DISPATCH_OK;
}

int dispatch_Cleanup(void* handle) {
    Dispatcher* d = valid(handle);
    if (d == nullptr) return DISPATCH_BAD_HANDLE;
    // The result is saved first because destroy() ends the object, which happens even when
    // cleanup() reports an error.
    const int rc = d->cleanup();
    destroy(d);
    return rc;
}

// Name-service client: keeps one library's wanted registrations and
// subscriptions with the name server "ose_ns", survives its absence and
// restarts, and calls back when a subscribed service comes or goes. It
// receives through a dispatcher (dispatch.h). Every name is qualified with
// the namespace suffix of the local system.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the ezns_ functions.
enum : int {
    EZNS_OK = 0,
    EZNS_BAD_HANDLE = 1,
    EZNS_BAD_ARGUMENT = 2,
    EZNS_NO_MEMORY = 3,
    EZNS_REGISTER_FAILED = 4,    // the dispatch map could not be registered
    EZNS_DEREGISTER_FAILED = 5,  // nor deregistered
    EZNS_BAD_STATE = 6,          // an entry in a state outside 0..4
};

// Called with the full name, the path under which the service's process can
// be hunted, and the subscription's context (pointer sized on the host).
using ezns_callback_t = void (*)(const char* fullName, const char* path, std::uintptr_t context);

// Makes a client on `dispatcher` and starts hunting the name server.
int ezns_Init(void** client, void* dispatcher);
// Deregisters from the dispatcher and destroys the client; the name server is
// not told.
int ezns_Cleanup(void* client);
int ezns_RegisterName(void* client, const char* name);
int ezns_DeregisterName(void* client, const char* name);
int ezns_SubscribeName(void* client, const char* name, ezns_callback_t added,
                       ezns_callback_t removed, std::uintptr_t context);
int ezns_UnsubscribeName(void* client, const char* name);

// "-" and the local system name, built once per process (environment value
// "NS_SUFFIX") and waiting until the name is known; "<no-system-name>" when
// it cannot be allocated. Never null.
const char* zep_get_namespace_suffix();
// Writes name + suffix; -1 (buffer untouched) when it does not fit in `size`
// bytes with its terminator, or for a null buffer or name.
int zep_add_namespace(char* buf, unsigned size, const char* name);
// Cuts the suffix off a name longer than it that ends with it; returns name.
char* zep_strip_namespace(char* name);

// The local system's name, into buf; waits, trying again every 100 ms,
// until "main" or the caller's own block carries it.
void ezns_localSystemName(char* buf, std::size_t size);

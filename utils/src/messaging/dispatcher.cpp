/*
 * Keeps a list of handler entries for each signal number and walks the list for an incoming signal
 * until a handler returns 1. Registration appends one heap entry per map row, all tagged with a
 * common identifier that deregistration later searches for. Handlers may call back in, so dispatch
 * and deregistration share a depth counter and a pending flag that put off erasing entries until
 * no walk is in progress. The map's keys also supply the list of numbers to receive.
 */
#include "utils/src/messaging/dispatcher.h"

#include "loadmod/src/memory/lm_malloc.h"

namespace {

// Head of the event signal: the event identifier is the fourth word.
struct EventSignalHead {
    ose::be_u32 sigNo;
    ose::be_u32 word1;
    ose::be_u32 word2;
    ose::be_u32 eventId;
};
// The event identifier is read straight out of the signal, so exactly three 4-byte words must
// precede it.
static_assert(offsetof(EventSignalHead, eventId) == 12 && sizeof(EventSignalHead) == 16);

// Sizes of the target's map and list nodes: the insertion that follows a
// successful probe will not run out of heap.
constexpr std::size_t kProbeSizes[] = {12, 20, 20};

bool probeInsertMemory() {
    bool ok = true;
    for (std::size_t size : kProbeSizes) {
        void* p = lm::malloc(size);
        if (p == nullptr) ok = false;
        lm::free(p);
    }
    return ok;
}

}  // namespace

Dispatcher::~Dispatcher() {
    // Entries still registered belong to dispatch_Cleanup's cleanup, not here.
    magicHead = DISPATCH_MAGIC_DEAD;
    magicTail = DISPATCH_MAGIC_DEAD;
}

int Dispatcher::validate() const {
    return magicHead == DISPATCH_MAGIC_VALID && magicTail == DISPATCH_MAGIC_VALID
               ? DISPATCH_OK
               : DISPATCH_BAD_HANDLE;
}

// The identifier goes out before any row is added, so after a failure halfway the caller can pass
// it to dereg to remove the rows that did get in. The first identifier is 1, as lastRegId starts
// at 0.
int Dispatcher::reg(const dispatch_map_s* map, unsigned count, std::uint32_t* regId,
                    std::uintptr_t context) {
    const std::uint32_t id = ++lastRegId;
    *regId = id;
    for (unsigned i = 0; i < count; ++i) {
        auto* entry = static_cast<dispatch_entry_s*>(lm::malloc(sizeof(dispatch_entry_s)));
        if (entry == nullptr) return DISPATCH_NO_MEMORY;
        *entry = {map[i].handler, context, id};
        if (!probeInsertMemory()) {
            lm::free(entry);
            return DISPATCH_NO_MEMORY;
        }
        try {
            handlerMap[map[i].sigNo].push_back(entry);
        } catch (const std::bad_alloc&) {
            // The host's nodes are larger than the target's probe sizes.
            lm::free(entry);
            return DISPATCH_NO_MEMORY;
        }
    }
    return DISPATCH_OK;
}

int Dispatcher::dereg(std::uint32_t regId) {
    for (auto& [sigNo, list] : handlerMap) {
        for (auto it = list.begin(); it != list.end();) {
            dispatch_entry_s* entry = *it;
            // An entry with a null handler is already marked and is left for sweep to free.
            if (entry->regId != regId || entry->handler == nullptr) {
                ++it;
            } else if (dispatchDepth_ > 0) {
                // A running dispatch may stand on this very entry, and erasing it would invalidate
                // that iterator.
                entry->handler = nullptr;
                sweepPending_ = true;
                ++it;
            } else {
                lm::free(entry);
                it = list.erase(it);
            }
        }
    }
    return DISPATCH_OK;
}

void Dispatcher::sweep() {
    sweepPending_ = false;
    for (auto& [sigNo, list] : handlerMap) {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->handler != nullptr) {
                ++it;
                continue;
            }
            lm::free(*it);
            it = list.erase(it);
        }
    }
}

int Dispatcher::dispatch(ose::SIGNAL* sig, unsigned char* taken) {
    *taken = 0;
    const std::uint32_t sigNo = sig->sig_no;
    if (sigNo == DISPATCH_EVENT_SIGNAL) {
        // A short event signal has no identifier; it goes to 0x505's handlers.
        if (auto* head = ose::view<EventSignalHead>(sig)) {
            // With eventId 0x700, the handlers of 0x700 go first. Once one of them has been
            // called, the event number's own handlers are not tried, even if the signal was not
            // taken.
            if (dispatch(sig, head->eventId, taken) == DISPATCH_OK) return DISPATCH_OK;
        }
    }
    return dispatch(sig, sigNo, taken);
}

int Dispatcher::dispatch(ose::SIGNAL* sig, std::uint32_t sigNo, unsigned char* taken) {
    *taken = 0;
    auto found = handlerMap.find(sigNo);
    if (found == handlerMap.end()) return DISPATCH_NO_HANDLER;
    bool called = false;
    ++dispatchDepth_;
    // Entries appended by a handler are visited too; std::list keeps the
    // iterator valid across push_back.
    for (dispatch_entry_s* entry : found->second) {
        if (entry->handler == nullptr) continue;
        called = true;
        if (entry->handler(sig, entry->context) == 1) {
            *taken = 1;
            break;
        }
    }
    // A nested dispatch only lowers the count, because the outer walk still needs its list nodes.
    if (--dispatchDepth_ == 0 && sweepPending_) sweep();
    return called ? DISPATCH_OK : DISPATCH_NO_HANDLER;
}

int Dispatcher::generateSigSelectList(ose::SIGSELECT** list) {
    *list = nullptr;
    if (handlerMap.empty()) return DISPATCH_OK;
    auto* words =
        static_cast<ose::SIGSELECT*>(lm::malloc(sizeof(ose::SIGSELECT) * (handlerMap.size() + 1)));
    // Null would read as "no numbers registered": tell the caller instead.
    if (words == nullptr) return DISPATCH_NO_MEMORY;
    std::size_t i = 0;
    // The count comes first, then the numbers in ascending order: handlers for 5 and 9 give {2, 5,
    // 9}. The caller receives the heap block.
    words[i++] = static_cast<ose::SIGSELECT>(handlerMap.size());
    for (const auto& [sigNo, entries] : handlerMap) words[i++] = sigNo;
    *list = words;
    return DISPATCH_OK;
}

int Dispatcher::cleanup() {
    for (auto& [sigNo, list] : handlerMap) {
        for (dispatch_entry_s* entry : list) lm::free(entry);
        list.clear();
    }
    sweepPending_ = false;
    return DISPATCH_OK;
}

bool dispatch_selectMatches(const ose::SIGSELECT* list, std::uint32_t sigNo) {
    // The count is widened to 64 bits so that negating the smallest 32-bit value cannot overflow.
    // With {2, 5, 9} the number 5 matches and 7 does not; with a count of -2 the answers swap.
    const std::int64_t count = static_cast<std::int32_t>(list[0]);
    const std::int64_t n = count < 0 ? -count : count;
    bool listed = false;
    for (std::int64_t i = 1; i <= n && !listed; ++i) listed = list[i] == sigNo;
    if (count > 0) return listed;
    if (count < 0) return !listed;
    return false;
}

// The object behind a dispatcher handle. Only the dispatch_ functions call it.
#pragma once

#include <cstdint>
#include <list>

#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/dispatch_alloc.h"

struct dispatch_entry_s {
    dispatch_handler_t handler;  // null: removed while handlers were running
    std::uintptr_t context;
    std::uint32_t regId;
};

inline constexpr std::uint32_t DISPATCH_MAGIC_VALID = 0xFEEDFACE;
inline constexpr std::uint32_t DISPATCH_MAGIC_DEAD = 0xDEADBEEF;

class Dispatcher {
  public:
    using EntryList = std::list<dispatch_entry_s*, LmAllocator<dispatch_entry_s*>>;
    using HandlerMap = LmMap<std::uint32_t, EntryList, std::less<std::uint32_t>>;

    Dispatcher() = default;
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    int init() { return 0; }
    void initReceive(int yieldPeriod, int priorityRunLimit);
    ose::SIGNAL* receive(const ose::SIGSELECT* priority, const ose::SIGSELECT* general);
    ose::SIGNAL* receive_w_tmo(std::uint32_t timeoutMs, const ose::SIGSELECT* priority,
                               const ose::SIGSELECT* general);
    int cleanup();
    int reg(const dispatch_map_s* map, unsigned count, std::uint32_t* regId,
            std::uintptr_t context);
    int dereg(std::uint32_t regId);
    int dispatch(ose::SIGNAL* sig, unsigned char* taken);
    int dispatch(ose::SIGNAL* sig, std::uint32_t sigNo, unsigned char* taken);
    int validate() const;
    int generateSigSelectList(ose::SIGSELECT** list);

    std::uint32_t magicHead = DISPATCH_MAGIC_VALID;
    std::uint32_t lastRegId = 0;
    HandlerMap handlerMap;
    std::uint32_t magicTail = DISPATCH_MAGIC_VALID;
    std::int32_t yieldPeriod = 10;
    std::int32_t receiveCount = 0;
    std::int32_t priorityRunLimit = 0;
    std::int32_t priorityRun = 0;

  private:
    ose::SIGNAL* take(const ose::SIGSELECT* priority, const ose::SIGSELECT* general, bool forever,
                      std::uint32_t timeoutMs);
    void yieldWhenDue();
    void sweep();

    // A handler may deregister while its list is being walked: entries are
    // then only marked and erased when the outermost dispatch returns.
    int dispatchDepth_ = 0;
    bool sweepPending_ = false;
};

// True when `sigNo` is selected by `list` (n >= 0: one of the n numbers;
// -n: none of them). A count of 0 matches nothing here.
bool dispatch_selectMatches(const ose::SIGSELECT* list, std::uint32_t sigNo);

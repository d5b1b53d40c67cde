// Shared by the NTC tests: records made at run time, a board with the heap,
// and a process that serves NTC requests the way VUDE's loop does.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "loadmod/src/core/ntc_file.h"
#include "loadmod/src/core/ntc_list.h"
#include "loadmod/src/core/ntc_server.h"
#include "loadmod/src/memory/heap_service.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace ntctest {

// NTC records laid out as an image holds them; they stay where they are.
class Files {
  public:
    const NTCFile* add(const std::string& name, const std::string& text) {
        names_.push_back(name);
        auto& store = stores_.emplace_back((kNtcBytesOffset + text.size()) / 8 + 1);
        auto* base = reinterpret_cast<char*>(store.data());
        NTCFile head{names_.back().c_str(), static_cast<std::uint32_t>(text.size())};
        std::memcpy(base, &head, sizeof head);
        std::memcpy(base + kNtcBytesOffset, text.data(), text.size());
        return reinterpret_cast<const NTCFile*>(base);
    }
    // "VUDE_NTCFILES" for `files` with relocation offset 0.
    static std::string key(const std::vector<const NTCFile*>& files) {
        std::string v;
        for (const NTCFile* f : files)
            v += std::to_string(reinterpret_cast<std::uintptr_t>(f)) + ",";
        return v;
    }

  private:
    std::deque<std::string> names_;
    std::deque<std::vector<std::uint64_t>> stores_;
};

inline std::string text_of(const NTCFile* f) {
    return std::string(ntc_bytes(f), f->length);
}

inline std::vector<std::string> names(const NtcList& list) {
    std::vector<std::string> out;
    for (const NTCFile* f : list) out.emplace_back(f->name);
    return out;
}

// Clears the module-wide server state.
inline void reset_server() {
    ntc_list.clear();
    std::memset(ntc_server_slots, 0, sizeof ntc_server_slots);
    ntc_parser_pid = 0;
    ntc_advertised = false;
    ntc_reply_size = 0;
    ntc_entries_per_reply = 0;
}

// Serves NTC requests for ever, as VUDE's loop does, freeing anything else.
inline void serve() {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig == nullptr) return;  // being ended
        if (!vude_handle_ntc_signal(&sig) && sig != nullptr) ose::free_buf(&sig);
    }
}

// Runs `body` as the test process (priority 16) with the heap set up and a
// server process "srv" at `server_priority` in the test's block.
inline ose::HarnessResult run(std::function<void()> body, ose::OSPRIORITY server_priority = 20) {
    ose::HarnessOptions opts;
    opts.setup = [](ose::Kernel& k) { peers::start_ose_mms(k); };
    return ose::run_process(
        [&] {
            init_system_zep_heap();
            const ose::PROCESS srv = ose::create_process_fn("srv", serve, server_priority);
            ose::start(srv);
            body();
        },
        opts);
}

}  // namespace ntctest

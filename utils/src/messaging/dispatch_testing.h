// Runs a test body as a load-module process: a board with the memory
// manager, the main heap built for the test process (the libraries allocate
// from it) and the board's "SystemName" in the test block.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace msgtest {

// `heapBytes` sizes the main heap (0: the load module's default).
inline ose::HarnessResult run(std::function<void()> body,
                              std::function<void(ose::Kernel&)> setup = {},
                              const char* systemName = "sys_3", std::size_t heapBytes = 0) {
    ose::HarnessOptions options;
    options.setup = [setup](ose::Kernel& k) {
        peers::OseMmsOptions mms;
        mms.capacity = std::size_t{64} << 20;
        peers::start_ose_mms(k, mms);
        if (setup) setup(k);
    };
    return ose::run_process(
        [&] {
            const ose::PROCESS block = ose::get_bid(ose::current_process());
            if (systemName != nullptr) ose::set_env(block, "SystemName", systemName);
            if (heapBytes != 0) {
                ose::set_env(block, "VUDE_HEAP_SIZE", std::to_string(heapBytes).c_str());
            }
            init_system_zep_heap();
            body();
        },
        options);
}

// As run, expecting the body to finish without a kernel error.
inline void inProcess(std::function<void()> body, std::function<void(ose::Kernel&)> setup = {}) {
    ose::HarnessResult r = run(std::move(body), std::move(setup));
    EXPECT_TRUE(r.body_finished);
    for (const std::string& report : r.error_reports) ADD_FAILURE() << report;
}

// Takes every byte of the caller's heap while it lives (the test heap does
// not grow), so that the next lm::malloc fails.
struct HeapHog {
    std::vector<void*> blocks;
    HeapHog() {
        for (std::size_t size = 4096; size > 0; size /= 2) {
            while (void* p = lm::malloc(size)) blocks.push_back(p);
        }
    }
    ~HeapHog() {
        for (void* p : blocks) lm::free(p);
    }
};

}  // namespace msgtest

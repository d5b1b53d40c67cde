// The management library's process on a board beside "ose_ns" and a real
// broker, for the tests and benchmarks that drive the two together.
#pragma once

#include <functional>
#include <memory>

#include "peers/mgmt_broker/mgmt_broker.h"
#include "peers/ose_ns/ose_ns.h"
#include "smf/src/embmgt/core/em_testing.h"

namespace broker::testing {

// Runs `body` as the library's process (see emtest::run) while "ose_ns" and
// a broker on `context` run beside it.
inline void withLibrary(std::shared_ptr<BrokerContext> context, std::function<void()> body) {
    emtest::run(std::move(body), [context](ose::Kernel& k) {
        ose_ns_start(k);
        start_mgmt_broker(k, context);
    });
}

}  // namespace broker::testing

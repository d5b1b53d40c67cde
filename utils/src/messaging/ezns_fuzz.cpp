// Name-server signals of any content and length, delivered to a client that
// has registrations and subscriptions in every state: the client never reads
// outside a signal, never crashes, and keeps every entry in a valid state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "loadmod/src/memory/heap_service.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/ezns_client.h"
#include "utils/src/messaging/ns_signals.h"

namespace {

const ose::SIGSELECT kNumbers[] = {
    NS_ADD_SERVICE_REPLY,
    NS_REMOVE_SERVICE_REPLY,
    NS_SUBSCRIBE_SERVICE_PATH_REPLY,
    NS_CANCEL_SUBSCRIPTION_REPLY,
    NS_SUBSCRIBE_SERVICE_ADDED_PATH,
    NS_SUBSCRIBE_SERVICE_REMOVED_PATH,
    EZNS_HUNT_REPLY_SIG,
    EZNS_ATTACH_SIG,
};
constexpr std::size_t kMaxBody = 256;
// Carries one fuzz case from the feeding process to the client.
constexpr ose::SIGSELECT kCase = 0x7FF0;

struct World {
    ose::Board board;
    ose::Kernel* kernel = nullptr;
    ose::PROCESS client = 0;
    ose::PROCESS ns = 0;
    unsigned handled = 0;
};
World* g_world = nullptr;

void callback(const char* name, const char* path, std::uintptr_t) {
    if (std::strlen(name) + std::strlen(path) > 2 * kMaxBody) __builtin_trap();
}

void checkStates(EZNS& c) {
    for (const auto& [name, reg] : c.regMap)
        if (reg.state > EZNS_REMOVAL_PENDING) __builtin_trap();
    for (const auto& [name, sub] : c.subMap)
        if (sub.state > EZNS_REMOVAL_PENDING) __builtin_trap();
}

// One case: an operation on the client, then a signal as if from the name
// server with the case's bytes as its body.
void clientBody() {
    ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "sys_1");
    init_system_zep_heap();
    void* d = nullptr;
    void* c = nullptr;
    if (dispatch_Init(&d) != 0 || ezns_Init(&c, d) != 0) __builtin_trap();
    static const char* const kNames[] = {"a", "b", "s"};
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        ose::SIGNAL* s = sig;
        if (sig->sig_no == kCase && ose::sigsize(&s) >= 6) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(sig) + 4;
            const char* name = kNames[bytes[0] % 3];
            switch ((bytes[0] / 3) % 4) {
                case 0:
                    ezns_RegisterName(c, name);
                    break;
                case 1:
                    ezns_DeregisterName(c, name);
                    break;
                case 2:
                    ezns_SubscribeName(c, name, callback, callback, 0);
                    break;
                default:
                    ezns_UnsubscribeName(c, name);
                    break;
            }
            const std::size_t body = ose::sigsize(&s) - 6;
            ose::SIGNAL* fake =
                ose::alloc(static_cast<ose::OSBUFSIZE>(4 + body), kNumbers[bytes[1] % 8]);
            std::memcpy(reinterpret_cast<char*>(fake) + 4, bytes + 2, body);
            ose::send_w_s(&fake, g_world->ns, ose::current_process());
        } else {
            unsigned char taken = 0;
            dispatch_DispatchSignal(d, sig, &taken);
            checkStates(*static_cast<EZNS*>(c));
            // The client's handlers never keep a signal.
            if (taken != 0) __builtin_trap();
            ose::free_buf(&sig);
            ++g_world->handled;
            continue;
        }
        ose::free_buf(&sig);
    }
}

void sink() {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        ose::free_buf(&sig);
    }
}

// A client that ended, a board that stopped or timed out would leave every
// later input passing while nothing is tested: that is a crash.
void board_must_live(World& w) {
    if (!w.kernel->alive(w.client)) {
        std::fprintf(stderr, "ezns_fuzz: the client process ended\n");
        __builtin_trap();
    }
}

World& world() {
    if (g_world == nullptr) {
        g_world = new World();
        g_world->kernel = &g_world->board.add_kernel({});
        peers::start_ose_mms(*g_world->kernel);
        g_world->ns = g_world->kernel->spawn("ose_ns", sink, 10);
        g_world->client = g_world->kernel->spawn("client", clientBody, 20);
        // Everyone then waits for a case: the virtual clock calls that a deadlock.
        g_world->board.run();
        board_must_live(*g_world);
    }
    return *g_world;
}

}  // namespace

// The input is a run of cases: operation byte, number byte, body length
// byte, body. All of them go to the client in one go.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::uint8_t>> cases;
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::size_t body = std::min<std::size_t>(data[at + 2], size - at - 3);
        std::vector<std::uint8_t> c(data + at, data + at + 2);
        c.insert(c.end(), data + at + 3, data + at + 3 + body);
        cases.push_back(std::move(c));
        at += 3 + body;
    }
    if (cases.empty()) return 0;
    World& w = world();
    const unsigned expected = w.handled + static_cast<unsigned>(cases.size());
    w.kernel->spawn("feed", [cases, client = w.client] {
        for (const auto& bytes : cases) {
            ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(4 + bytes.size()), kCase);
            std::memcpy(reinterpret_cast<char*>(sig) + 4, bytes.data(), bytes.size());
            ose::send(&sig, client);
        }
    });
    const ose::BoardEnd end = w.board.run_until([&w, expected] { return w.handled >= expected; });
    board_must_live(w);
    if (end != ose::BoardEnd::done) {
        std::fprintf(stderr, "ezns_fuzz: the board ended (%d) before the cases were handled\n",
                     static_cast<int>(end));
        __builtin_trap();
    }
    return 0;
}

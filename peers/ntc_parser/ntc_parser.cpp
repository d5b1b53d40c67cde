/*
 * Runs a process that announces itself, hunts for the NTC server and collects its file list into a
 * mutex-guarded state that other threads read. The serve loop is driven by signals: once found,
 * the server is attached to and asked, and a timer repeats the request while the list is
 * incomplete. Answer parts gather in the Parser until the last one publishes them together. When
 * the server ends, the state is cleared and the hunt starts again. The Parser's own members are
 * used by its process alone and need no lock.
 */
#include "peers/ntc_parser/ntc_parser.h"

#include <cstring>

#include "loadmod/src/core/ntc_signals.h"
#include "peers/ntc_parser/list_answer.h"
#include "peers/sys_logger/peer_service.h"
#include "platform/shell.h"

namespace peers {

std::vector<NtcEntry> NtcParserState::list() const {
    std::lock_guard lock(m_);
    return list_;
}

bool NtcParserState::complete() const {
    std::lock_guard lock(m_);
    return complete_;
}

std::string NtcParserState::lm_text() const {
    std::lock_guard lock(m_);
    return lm_text_;
}

std::uint32_t NtcParserState::slot() const {
    std::lock_guard lock(m_);
    return slot_;
}

// All fields change under one lock, so complete() cannot be true with an old list. Two getter
// calls in a row may still see different lists.
void NtcParserState::set(std::vector<NtcEntry> list, std::string lm_text, std::uint32_t slot) {
    std::lock_guard lock(m_);
    list_ = std::move(list);
    lm_text_ = std::move(lm_text);
    slot_ = slot;
    complete_ = true;
}

void NtcParserState::clear() {
    std::lock_guard lock(m_);
    list_.clear();
    lm_text_.clear();
    slot_ = 0;
    complete_ = false;
}

namespace {

constexpr ose::SIGSELECT kServerFound = 0x7EF1;  // hunt signal for VUDE
constexpr ose::SIGSELECT kServerGone = 0x7EF2;   // attach signal on it
constexpr ose::SIGSELECT kAskAgain = 0x7EF3;     // time-out: ask for the list again
// VUDE puts the list online only once it has found this parser and the
// event manager; until then a request goes unanswered.
constexpr ose::OSTIME kAskAgainMs = 1000;
// At one ask per second this gives up after about a minute; the count starts again when a server
// is found.
constexpr int kAsks = 60;
constexpr ose::OSPRIORITY kCommandPriority = 20;
constexpr ose::OSADDRESS kCommandStack = 32768;

// The hunt need not succeed now: the signal stays with the system and arrives, with the server as
// its sender, once the server exists.
void hunt_server() {
    ose::SIGNAL* sig = ose::alloc(4, kServerFound);
    ose::PROCESS pid = 0;
    ose::hunt(kNtcServerName, 0, &pid, &sig);
}

class Parser {
  public:
    Parser(std::shared_ptr<NtcParserState> state, std::string system)
        : state_(std::move(state)), system_(std::move(system)) {}

    void serve() {
        ose::shell_add_cmd_attrs("ntc", "ntc list | ntc cat <name>",
                                 "List or show the NTC files of the load module", ntc_command,
                                 ose::OS_PRI_PROC, kCommandPriority, kCommandStack);
        peer_ns_hunt();
        hunt_server();
        static const ose::SIGSELECT any[] = {0};
        for (;;) {
            ose::SIGNAL* sig = ose::receive(any);
            if (sig == nullptr) return;
            switch (sig->sig_no) {
                case PEER_NS_FOUND:
                    peer_ns_add(&sig, "ntcParserService", system_);
                    continue;
                case kServerFound:
                    // found reuses this buffer as the attach signal, so the loop must not free it.
                    found(&sig);
                    continue;
                case kServerGone:
                    // The sender check here and for the answers drops signals left over from an
                    // earlier server.
                    if (ose::sender(&sig) == server_) lost();
                    break;
                case kAskAgain:
                    if (server_ != 0 && !state_->complete() && asks_ < kAsks) ask();
                    break;
                case kNtcListAnswer:
                    if (ose::sender(&sig) == server_) take(sig);
                    break;
                default:
                    break;
            }
            ose::free_buf(&sig);
        }
    }

  private:
    void found(ose::SIGNAL** sig) {
        // Read before attach takes the buffer away. The hunt signal is renumbered to kServerGone
        // and returns when this server ends.
        server_ = ose::sender(sig);
        (*sig)->sig_no = kServerGone;
        ose::attach(sig, server_);
        *sig = nullptr;
        asks_ = 0;
        ask();
    }

    void lost() {
        // With server_ at 0, a time-out still on its way does nothing when it arrives.
        server_ = 0;
        state_->clear();
        parts_ = NtcListPart{};
        hunt_server();
    }

    // A new request starts the list afresh; the next time-out asks again
    // unless the whole list came.
    void ask() {
        ++asks_;
        parts_ = NtcListPart{};
        ose::SIGNAL* req = ose::alloc(kNtcRequestSize, kNtcListReq);
        // Clears everything behind the 4-byte signal number, so no old buffer contents are sent.
        std::memset(reinterpret_cast<char*>(req) + 4, 0, kNtcRequestSize - 4);
        ose::send(&req, server_);
        ose::SIGNAL* tmo = ose::alloc(4, kAskAgain);
        // The time-out is addressed to this same process and comes back through the serve loop.
        ose::fRequestTmo(&tmo, kAskAgainMs, ose::current_process());
    }

    void take(ose::SIGNAL* sig) {
        NtcListPart part;
        if (!read_list_answer(sig, &part) || part.status != 0) return;
        parts_.entries.insert(parts_.entries.end(), part.entries.begin(), part.entries.end());
        if (part.more) return;
        // The entries come from all parts, the text and slot from the last one. parts_ is then
        // reset, as its vector has been moved from.
        state_->set(std::move(parts_.entries), part.lm_text, part.slot);
        parts_ = NtcListPart{};
    }

    std::shared_ptr<NtcParserState> state_;
    std::string system_;
    ose::PROCESS server_ = 0;
    int asks_ = 0;
    NtcListPart parts_;
};

}  // namespace

NtcParser start_ntc_parser(ose::Kernel& kernel, ose::OSPRIORITY priority,
                           const std::string& system) {
    NtcParser out;
    out.state = std::make_shared<NtcParserState>();
    const std::string sys = system.empty() ? kernel.system_name() : system;
    auto state = out.state;
    // State and name are captured by value, since the process runs on after this function returns.
    out.pid = kernel.spawn(
        "ntcParserService", [state, sys] { Parser(state, sys).serve(); }, priority);
    return out;
}

}  // namespace peers

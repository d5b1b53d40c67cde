/*
 * Runs a peer process that turns event signals into text lines in a shared log and answers credit
 * requests. serve is the process's loop: it passes events to render_event and the resulting line
 * to EventLog::add, which stores it, prints it if asked and calls the host's callback. The log and
 * the formats are held by shared pointers on both sides, and the log's mutex covers the peer's
 * writes and the host's reads.
 */
#include "peers/event_mgr/event_mgr.h"

#include "loadmod/src/events/record.h"
#include "peers/event_mgr/event_render.h"
#include "peers/sys_logger/peer_service.h"

namespace peers {

std::vector<std::string> EventLog::lines() const {
    std::lock_guard lock(m_);
    return {lines_.begin(), lines_.end()};
}

std::size_t EventLog::count() const {
    std::lock_guard lock(m_);
    return count_;
}

void EventLog::keep_last(std::size_t n) {
    std::lock_guard lock(m_);
    keep_ = n;
    while (keep_ != 0 && lines_.size() > keep_) lines_.pop_front();
}

unsigned EventLog::problems() const {
    std::lock_guard lock(m_);
    return problems_;
}

unsigned EventLog::grants() const {
    std::lock_guard lock(m_);
    return grants_;
}

void EventLog::write_to(std::FILE* out) {
    std::lock_guard lock(m_);
    out_ = out;
}

void EventLog::on_line(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(m_);
    callback_ = std::move(callback);
}

void EventLog::add(const std::string& line, bool problem) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(m_);
        lines_.push_back(line);
        // Counts lines that are dropped again too: with keep_last(2) and five events, lines()
        // gives two and count() gives five.
        ++count_;
        while (keep_ != 0 && lines_.size() > keep_) lines_.pop_front();
        if (problem) ++problems_;
        if (out_ != nullptr) {
            std::fprintf(out_, "%s\n", line.c_str());
            std::fflush(out_);
        }
        // The copy is called after the lock is released, so the callback may use the log without a
        // deadlock.
        callback = callback_;
    }
    if (callback) callback(line);
}

void EventLog::grant() {
    std::lock_guard lock(m_);
    ++grants_;
}

namespace {

void serve(const std::shared_ptr<EventLog>& log, const std::shared_ptr<const FormatStore>& formats,
           const std::string& system) {
    // The answer to the hunt comes as a signal, PEER_NS_FOUND, and is handled in the loop below,
    // so events are served in the meantime.
    peer_ns_hunt();
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig == nullptr) return;
        switch (sig->sig_no) {
            case PEER_NS_FOUND:
                // The signal is handed over here, and `continue` skips the free at the end of the
                // loop.
                peer_ns_add(&sig, "eventMgrService", system);
                continue;
            case EVT_SIGNAL: {
                const RenderedEvent r = render_event(sig, ose::sigsize(&sig), *formats);
                log->add(r.line, !r.problems.empty());
                break;
            }
            case EVT_FC_REQUEST: {
                // The request comes back as the grant, to the process it names
                // as its sender.
                const ose::PROCESS to = ose::sender(&sig);
                // The same buffer is renumbered and sent back. Its sender has to be read before
                // the send, which gives the buffer away, so this path must not reach free_buf
                // either.
                sig->sig_no = EVT_FC_GRANT;
                // Counted before the send, so the count already includes the grant when the
                // receiver wakes up.
                log->grant();
                ose::send(&sig, to);
                continue;
            }
            default:
                break;
        }
        ose::free_buf(&sig);
    }
}

}  // namespace

EventMgr start_event_mgr(ose::Kernel& kernel, std::shared_ptr<const FormatStore> formats,
                         ose::OSPRIORITY priority, const std::string& system) {
    EventMgr out;
    out.log = std::make_shared<EventLog>();
    // serve dereferences the store without a check, so null becomes an empty store and loggable
    // events are noted as having no format.
    if (formats == nullptr) formats = std::make_shared<FormatStore>();
    const std::string sys = system.empty() ? kernel.system_name() : system;
    auto log = out.log;
    out.pid = kernel.spawn(
        "eventMgrService", [log, formats, sys] { serve(log, formats, sys); }, priority);
    return out;
}

}  // namespace peers

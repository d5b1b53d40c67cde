// The platProc server loop.
#include "peers/plat_proc/plat_proc.h"

#include <cstring>

#include "utils/src/platform/plat_signals.h"

namespace peers {

// The lock pairs with the one in requests(), which copies the list, so a caller can walk its copy
// while the server process goes on appending.
void PlatProcLog::add(std::uint32_t signo) {
    std::lock_guard<std::mutex> g(m_);
    requests_.push_back(signo);
}

std::vector<std::uint32_t> PlatProcLog::requests() const {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
}

namespace {

// Builds the reply record once, when the Server is constructed. Later requests copy it, so a board
// value that belongs in the record has to be set here. Clearing the record first leaves every
// field not named below at zero.
void fill_record(PlatRecord& r, const PlatBoard& b, const std::string& name, int slot) {
    r = PlatRecord{};
    r.filled = 1;
    r.board_type = b.board_type;
    // Copies at most one byte less than the field holds. The record was cleared above, so the last
    // byte stays zero and a name that is too long is cut but still terminated.
    std::strncpy(r.system_name, name.c_str(), sizeof r.system_name - 1);
    std::memcpy(r.mac, b.mac, sizeof b.mac);
    r.stand_alone = b.stand_alone ? 1 : 0;
    r.max_slots = b.max_slots;
    r.boot_flags = b.boot_flags;
    r.num_nps = b.num_nps;
    r.cycles_per_usec = b.cycles_per_usec;
    r.ip_address = b.ip_address;
    r.ip_mask = b.ip_mask;
    r.complete1 = 1;
    r.slot = static_cast<std::uint8_t>(slot);
    r.slice = b.slice;
    r.proc_index = b.processor;
    r.complete2 = 1;
    r.sys_mem_size = b.sys_mem_size;
    r.complete3 = 1;
    r.memory[0].controller_count = 1;
    r.memory[0].controller[0].dimm_count = 1;
    // Each byte holds its own index, so offset 0 reads 0x00 and offset 255 reads 0xFF.
    for (int i = 0; i < 256; ++i)
        r.memory[0].controller[0].spd[0][i] = static_cast<std::uint8_t>(i);
    // The status is 0 when statistics are available and 1 when not. The readings below are filled
    // in either way.
    r.stats.status = b.stats_available ? 0 : 1;
    std::memcpy(r.stats.temp, b.temps, 4);
    r.stats.fan_oper = b.fan_oper ? 1 : 0;
    for (int i = 0; i < 6; ++i) r.stats.power[i] = static_cast<std::uint32_t>(0x100 + i);
    // The + 1 copies the terminator too. No length is checked here: parse_board limits both
    // strings, and a PlatBoard filled in directly has to keep to the same limits.
    std::memcpy(r.hw_config + kHwPartNumber, b.part_number.c_str(), b.part_number.size() + 1);
    std::memcpy(r.hw_config + kHwSerialNumber, b.serial_number.c_str(), b.serial_number.size() + 1);
    r.hw_config[kHwRevision] = static_cast<std::uint8_t>(b.hw_revision);
}

// sigsize takes the address of a signal pointer, so a local copy is passed and the caller's
// pointer stays out of it.
ose::OSBUFSIZE size_of(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sigsize(&s);
}

// The buffer belongs to the receiver once it is sent, so callers neither touch nor free it
// afterwards.
void reply(ose::SIGNAL** sig, ose::PROCESS to) {
    ose::send(sig, to);
}

// Holds all state of one platProc process. record_ is the prepared answer and changes only when
// hardware configuration is put; board_ is a private copy, read for the values decided per
// request, such as cpu_load and refuse_clock. The log is shared with whoever started the process.
class Server {
  public:
    Server(const PlatBoard& b, std::shared_ptr<PlatProcLog> log, std::string name, int slot)
        : board_(b), log_(std::move(log)) {
        fill_record(record_, b, name, slot);
    }

    // Handles one signal from start to end. Sender and number are read before anything else, and
    // the number is logged before the switch, so requests() also lists signals that nobody serves.
    // Answers go out in new buffers; the request stays owned here until the end.
    void serve(ose::SIGNAL* sig) {
        const ose::PROCESS from = ose::sender(&sig);
        const std::uint32_t no = sig->sig_no;
        log_->add(no);
        switch (no) {
            case PLAT_PROC_SIG_REQUEST:
                send_record(from, PLAT_PROC_SIG_REPLY);
                break;
            case PLAT_PROC_STATS_REQUEST: {
                ose::SIGNAL* r = ose::alloc(sizeof(PlatStatsReply), PLAT_PROC_STATS_REPLY);
                reinterpret_cast<PlatStatsReply*>(r)->stats = record_.stats;
                reply(&r, from);
                break;
            }
            case PLAT_PROC_GETHWCONFIGINFO_REQUEST:
                send_record(from, PLAT_PROC_GETHWCONFIGINFO_REPLY);
                break;
            case PLAT_PROC_PUTHWCONFIGINFO_REQUEST:
                if (auto* r = ose::view<PlatRecordSig>(sig)) {
                    // The new bytes go into record_, so later replies that carry the record show
                    // them. The log gets the same bytes. A signal shorter than the layout changes
                    // neither.
                    std::memcpy(record_.hw_config, r->record.hw_config, kHwConfigSize);
                    log_->hw_config.assign(r->record.hw_config,
                                           r->record.hw_config + kHwConfigSize);
                }
                send_small(from, PLAT_PROC_PUTHWCONFIGINFO_REPLY, 0);
                break;
            case PLAT_PROC_CLOCK_REQUEST: {
                // The answer starts as a copy of the record, and clock_status is set in that copy
                // only, so it does not leak into later replies.
                ose::SIGNAL* r = make_record_sig(PLAT_PROC_CLOCK_REPLY);
                auto* out = reinterpret_cast<PlatRecordSig*>(r);
                const auto* in = ose::view<PlatRecordSig>(sig);
                out->record.clock_status = (in == nullptr || board_.refuse_clock) ? 1 : 0;
                // The clock bytes are logged even when the board refuses the clock, so a test can
                // see what was asked for.
                if (in != nullptr) log_->clock.assign(in->record.clock, in->record.clock + 36);
                reply(&r, from);
                break;
            }
            // Neither request is answered; the target is only noted. Slot, slice and processor are
            // packed into one word: slot 2, slice 1, processor 3 gives 0x00020103.
            case PLAT_PROC_RESET_REQUEST:
            case PLAT_PROC_SHUTDOWN_REQUEST:
                if (auto* r = ose::view<PlatRecordSig>(sig)) {
                    log_->resets.push_back((std::uint32_t{r->record.slot} << 16) |
                                           (std::uint32_t{r->record.slice} << 8) |
                                           r->record.proc_index);
                }
                break;
            case PLAT_PROC_NVRAM_REQUEST:
                nvram(sig, from);
                break;
            // The request content is not looked at. The status is 0 when the signal is long enough
            // for its layout and 1 when it is too short.
            case PLAT_PROC_SWT_BNA_REQUEST:
                send_small(from, PLAT_PROC_SWT_BNA_REPLY,
                           ose::view<PlatSwtReq>(sig) != nullptr ? 0 : 1);
                break;
            // Request and answer share one signal number here, unlike the other requests, which
            // have a separate reply number.
            case PLAT_PROC_CPU_LOAD: {
                ose::SIGNAL* r = ose::alloc(sizeof(PlatCpuLoad), PLAT_PROC_CPU_LOAD);
                auto* c = reinterpret_cast<PlatCpuLoad*>(r);
                c->status = 0;
                c->load = board_.cpu_load;
                reply(&r, from);
                break;
            }
            case PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST: {
                ose::SIGNAL* r =
                    ose::alloc(sizeof(PlatWatchdog), PLAT_PROC_SOFTWARE_WATCHDOG_REPLY);
                auto* w = reinterpret_cast<PlatWatchdog*>(r);
                w->status = 0;
                w->value1 = 1;
                w->value2 = 1000;
                reply(&r, from);
                break;
            }
            default:
                break;  // nothing else is served; dropped
        }
        // Every case ends in break so that the request is freed exactly once, here. A return
        // inside the switch would leak it.
        if (sig != nullptr) ose::free_buf(&sig);
    }

  private:
    // Copies the current record behind the signal number that alloc has set. The caller owns the
    // buffer until it is sent.
    ose::SIGNAL* make_record_sig(ose::SIGSELECT no) {
        ose::SIGNAL* r = ose::alloc(sizeof(PlatRecordSig), no);
        std::memcpy(&reinterpret_cast<PlatRecordSig*>(r)->record, &record_, sizeof record_);
        return r;
    }
    void send_record(ose::PROCESS to, ose::SIGSELECT no) {
        ose::SIGNAL* r = make_record_sig(no);
        reply(&r, to);
    }
    // The small replies use the PlatSwtReq layout, with the status carried in its position field.
    void send_small(ose::PROCESS to, ose::SIGSELECT no, std::uint32_t status) {
        ose::SIGNAL* r = ose::alloc(sizeof(PlatSwtReq), no);
        reinterpret_cast<PlatSwtReq*>(r)->position = status;
        reply(&r, to);
    }

    // Checks the request, then reads from or writes to one area kept in the log, and answers in
    // either case. A read returns the data behind the header; a write or a refusal returns the
    // header with length 0. The request is not freed here, since serve() does that.
    void nvram(ose::SIGNAL* sig, ose::PROCESS from) {
        auto* h = ose::view<PlatNvramHeader>(sig);
        // The subtraction cannot wrap, because view returns null for a signal shorter than the
        // header.
        const std::uint32_t room =
            h != nullptr ? size_of(sig) - static_cast<std::uint32_t>(sizeof(PlatNvramHeader)) : 0;
        const std::uint32_t len = h != nullptr ? h->length.get() : 0;
        // A length beyond the signal or an offset beyond 64 KiB is refused.
        const bool ok = h != nullptr && len <= room && h->offset <= 0x10000 && len <= 0x10000;
        const std::uint32_t reply_len = ok && h->read != 0 ? len : 0;
        ose::SIGNAL* r =
            ose::alloc(static_cast<ose::OSBUFSIZE>(sizeof(PlatNvramHeader) + reply_len + 4),
                       PLAT_PROC_NVRAM_REPLY);
        auto* out = reinterpret_cast<PlatNvramHeader*>(r);
        out->status = ok ? 0 : 1;
        out->length = reply_len;
        if (ok) {
            // The first use of an area number creates it empty. The areas live in the log, so a
            // test can fill or inspect them through nvram().
            auto& area = log_->nvram()[h->area];
            // Offset and length are each at most 0x10000, so an area never grows beyond 0x20000
            // bytes through this path.
            const std::size_t end = std::size_t{h->offset} + len;
            // Reads grow the area as well, so both copies below stay inside it and bytes never
            // written read as zero. Offset 0x10 with length 4 on an empty area makes it 0x14 bytes
            // long, and a read returns four zeros.
            if (area.size() < end) area.resize(end, 0);
            auto* data = reinterpret_cast<std::uint8_t*>(sig) + sizeof(PlatNvramHeader);
            auto* rdata = reinterpret_cast<std::uint8_t*>(r) + sizeof(PlatNvramHeader);
            if (h->read != 0) {
                std::memcpy(rdata, area.data() + h->offset, len);
            } else {
                std::memcpy(area.data() + h->offset, data, len);
            }
        }
        reply(&r, from);
    }

    PlatBoard board_;
    std::shared_ptr<PlatProcLog> log_;
    PlatRecord record_;
};

}  // namespace

// The returned handle and the server share one log, so the handle shows what the process was
// asked, even after the process has ended.
PlatProc start_plat_proc(ose::Kernel& kernel, const PlatBoard& board, ose::OSPRIORITY priority) {
    PlatProc p;
    p.log = std::make_shared<PlatProcLog>();
    const std::string name = board.system_name.empty() ? kernel.system_name() : board.system_name;
    const int slot = board.slot >= 0 ? board.slot : kernel.slot();
    // The process body is a std::function, which must be copyable. Capturing a shared_ptr lets all
    // copies use one Server and keeps it alive as long as the body exists.
    auto server = std::make_shared<Server>(board, p.log, name, slot);
    p.pid = kernel.spawn(
        "platProc",
        [server] {
            // The first element is the count of signal numbers to wait for; a count of 0 accepts
            // any signal.
            static const ose::SIGSELECT any[] = {0};
            for (;;) server->serve(ose::receive(any));
        },
        priority);
    return p;
}

}  // namespace peers

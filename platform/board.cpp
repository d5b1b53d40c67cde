// Boards and kernels as the host sees them.
#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/internal.h"

namespace ose {

using namespace detail;

namespace {

// Each size is four times the one before, except the last, which is eight times 131072.
const std::vector<OSADDRESS> kSystemClasses = {32, 128, 512, 2048, 8192, 32768, 131072, 1048576};

}  // namespace

Board::Board(BoardConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->config = config;
    impl_->real_start_ns = host_clock_ns();
    // The configured start is in seconds and is widened before the multiplication, so 10 becomes
    // 10000000 microseconds in 64 bits. Zero means the host's current time.
    std::uint64_t cal_us =
        config.start_calendar != 0
            ? std::uint64_t{config.start_calendar} * 1000000
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    impl_->start_calendar_us = cal_us;
    impl_->segment = new_id(*impl_);
    impl_->cpu = sched_getcpu();
}

Board::~Board() {
    // Processes hold pointers to their kernel, so they must be gone before the kernels are
    // destroyed.
    kill_all_from_host(*impl_);
    impl_->kernels.clear();
}

Kernel& Board::add_kernel(const KernelConfig& config) {
    if (config.tick_us == 0) throw std::invalid_argument("ose: tick length 0");
    // Name and slot together identify a kernel, and the constructor names its system block after
    // both. The same name in another slot is accepted.
    for (auto& k : impl_->kernels)
        if (k->system_name() == config.system_name && k->slot() == config.slot)
            throw std::invalid_argument("ose: a kernel " + config.system_name + "_" +
                                        std::to_string(config.slot) + " exists already");
    impl_->kernels.push_back(std::unique_ptr<Kernel>(new Kernel(*this, config)));
    // The vector holds pointers, so this reference stays valid when more kernels are added.
    return *impl_->kernels.back();
}

// at() throws std::out_of_range for an index that has no kernel.
Kernel& Board::kernel(std::size_t index) {
    return *impl_->kernels.at(index);
}
std::size_t Board::kernel_count() const {
    return impl_->kernels.size();
}

BoardEnd Board::run(std::uint64_t limit_ms) {
    return run_board(*impl_, limit_ms, nullptr);
}

BoardEnd Board::run_until(std::function<bool()> done, std::uint64_t limit_ms) {
    return run_board(*impl_, limit_ms, done);
}

BoardEnd Board::run_waiting(std::function<bool()> ready) {
    return run_board(*impl_, 0, ready, true);
}

void Board::wake() {
    // Only atomics and a semaphore post, as request_stop.
    impl_->host_called = true;
    // The flag is set before the post, so whoever the semaphore wakes finds it already set.
    impl_->host_wake.post();
}

void Board::request_stop() {
    // Only a flag and a semaphore post, so that a signal handler may call it.
    impl_->stop_requested = true;
    impl_->host_wake.post();
}

std::uint64_t Board::now_us() const {
    return detail::now_us(*impl_);
}
bool Board::virtual_clock() const {
    return impl_->config.virtual_clock;
}

void Board::set_file_op_hook(std::function<bool(const char* op, const char* path)> hook) {
    impl_->file_hook = std::move(hook);
}

std::vector<std::string> Board::error_reports() const {
    return impl_->reports;
}

// Sets up the kernel's identity first, then its system block and the pool that block uses, and
// adds the services last, when both are registered with the board. If the pool cannot be made, the
// constructor throws before the block is registered.
Kernel::Kernel(Board& board, const KernelConfig& config) : impl_(std::make_unique<Impl>()) {
    Board::Impl& b = board.impl();
    impl_->board = &board;
    impl_->self = this;
    impl_->config = config;
    auto blk = std::make_unique<Block>();
    blk->bid = new_id(b);
    blk->name = config.system_name + "_" + std::to_string(config.slot) + ".sys";
    blk->kernel = this;
    impl_->system_block = blk->bid;
    // A configured size below 64 KiB is raised to 64 KiB.
    std::size_t bytes = std::max<std::size_t>(config.system_pool_bytes, 64 << 10);
    auto mem = std::make_unique<std::uint8_t[]>(bytes);
    impl_->system_pool = make_pool(b, mem.get(), bytes, kSystemClasses, {});
    if (impl_->system_pool == 0) throw std::runtime_error("ose: cannot make the system pool");
    // The pool was built on the raw pointer; now it takes ownership of the memory, so the two live
    // equally long. Until this line the local pointer owns it and frees it if the throw above is
    // taken.
    b.pools.at(impl_->system_pool)->owned = std::move(mem);
    blk->pool = impl_->system_pool;
    b.blocks[blk->bid] = std::move(blk);
    add_kernel_services(*impl_);
}

const std::string& Kernel::system_name() const {
    return impl_->config.system_name;
}
int Kernel::slot() const {
    return impl_->config.slot;
}
Board& Kernel::board() {
    return *impl_->board;
}

// A prefix is one path element with a leading slash: "/ram" is accepted, while "/", "ram", "/ram/"
// and "/a/b" are refused. Adding a prefix again replaces that volume in place.
void Kernel::add_volume(const std::string& prefix, const std::string& host_dir) {
    if (prefix.size() < 2 || prefix[0] != '/' || prefix.back() == '/' ||
        prefix.find('/', 1) != std::string::npos)
        throw std::invalid_argument("ose: bad volume prefix \"" + prefix + "\"");
    // realpath returns memory from malloc, which has to be freed on both paths; free accepts the
    // null of a failed call.
    char* real = ::realpath(host_dir.c_str(), nullptr);
    struct ::stat st;
    // The null test comes first, so stat never gets a null path.
    if (real == nullptr || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::free(real);
        throw std::invalid_argument("ose: volume directory \"" + host_dir + "\" does not exist");
    }
    Volume v;
    v.prefix = prefix;
    v.host_root = host_dir;
    v.real_root = real;
    std::free(real);
    for (auto& old : impl_->volumes)
        if (old.prefix == prefix) {
            v.sync = old.sync;  // what was changed through it still needs a sync
            old = v;
            return;
        }
    impl_->volumes.push_back(v);
}

// No value lifts the limit, whereas a value of 0 sets a limit with nothing left. An unknown prefix
// throws.
void Kernel::set_volume_budget(const std::string& prefix, std::optional<std::uint64_t> bytes) {
    for (auto& v : impl_->volumes)
        if (v.prefix == prefix) {
            // Both fields change under one lock, so a reader that takes it never sees the new flag
            // with the old amount.
            std::lock_guard<std::mutex> lk(v.budget->m);
            v.budget->limited = bytes.has_value();
            v.budget->left = bytes.value_or(0);
            return;
        }
    throw std::invalid_argument("ose: no volume \"" + prefix + "\"");
}

void Kernel::add_service(const std::string& name,
                         std::vector<std::function<std::intptr_t(void*)>> functions) {
    impl_->services.push_back(Service{name, std::move(functions)});
}

PROCESS Kernel::spawn(const std::string& name, std::function<void()> body, OSPRIORITY priority,
                      PROCESS block, PROCESS_TYPE type) {
    // Creating and starting are separate steps, so a process that cannot be created is reported by
    // an exception and never started.
    Proc* p = create_proc(*this, name, type, priority, block, 0, std::move(body), nullptr);
    if (p == nullptr) throw std::runtime_error("ose: cannot create process \"" + name + "\"");
    start_proc(board().impl(), p);
    return p->pid;
}

// Dead processes, phantoms and those of other kernels are skipped, since the board keeps the
// processes of all its kernels in one table. The result is 0 when nothing matches.
PROCESS Kernel::find(const std::string& name) const {
    for (auto& [pid, p] : impl_->board->impl().procs)
        if (!p->dead && p->kernel == impl_->self && p->type != OS_PHANTOM && p->name == name)
            return pid;
    return 0;
}

bool Kernel::alive(PROCESS pid) const {
    return live_proc(impl_->board->impl(), pid) != nullptr;
}

// Replaces all three streams, null included, whereas set_streams leaves a stream alone when it is
// given null.
void Kernel::set_default_streams(std::FILE* in, std::FILE* out, std::FILE* err) {
    impl_->def_in = in;
    impl_->def_out = out;
    impl_->def_err = err;
}

void Kernel::set_streams(PROCESS pid, std::FILE* in, std::FILE* out, std::FILE* err) {
    Proc* p = find_proc(impl_->board->impl(), pid);
    if (p == nullptr) throw std::invalid_argument("ose: no process " + std::to_string(pid));
    if (in != nullptr) p->in = in;
    if (out != nullptr) p->out = out;
    if (err != nullptr) p->err = err;
}

// No value is returned for a process that is unknown or has no exit code, so a caller can tell
// that from an exit code of 0.
std::optional<int> Kernel::exit_code(PROCESS pid) const {
    Board::Impl& b = impl_->board->impl();
    if (Proc* p = find_proc(b, pid)) {
        if (!p->has_exit_code) return std::nullopt;
        return p->exit_code;
    }
    // A process no longer in the process table may have left its exit code in the table of ended
    // ones.
    auto e = b.ended.find(pid);
    if (e == b.ended.end() || !e->second.has_exit_code) return std::nullopt;
    return e->second.exit_code;
}

std::vector<Kernel::ShellEntry> Kernel::shell_commands() const {
    return impl_->shell;
}

std::vector<std::string> Kernel::debug_log_lines() const {
    return ring_lines(*impl_);
}

}  // namespace ose

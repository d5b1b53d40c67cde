/*
 * Serves memory requests from one process that takes a signal at a time and picks a handler by its
 * number. The handlers work on an OseMmsState, which is shared with whoever started the server and
 * guards its fields with one mutex, so a test can read it or inject faults while the server runs.
 * Regions are real host allocations keyed by their start address. Access rights are only recorded
 * and listed; the protection of the host pages is never changed. Allocate, free and access
 * requests are answered in the request's own buffer, while the other replies get new signals.
 */
#include "peers/ose_mms/ose_mms.h"

#include <cstdlib>
#include <cstring>

#include "utils/src/oseUtil/mms_signals.h"

// Bounds of the program image, from the linker.
extern "C" char __executable_start[];
// Of these linker symbols only the addresses mean anything. etext is the first address past the
// code, and end the first past the zero-initialised data.
extern "C" char etext[];
extern "C" char edata[];
extern "C" char end[];

namespace peers {

namespace {

constexpr std::uint32_t kAccessReadOnly = 10;   // s_ro/u_ro
constexpr std::uint32_t kAccessReadWrite = 15;  // s_rw/u_rw
// Refused covers an allocation the state turned down, bad request a size of zero, and no address a
// request for a particular address.
constexpr std::uint32_t kStatusRefused = 1, kStatusBadRequest = 2, kStatusNoAddress = 3;

// Clears the offset within the page, which works only while the page size is a power of two. With
// 4096-byte pages 0x1234 becomes 0x1000. The mask is widened before it is inverted so that the
// upper address bits survive.
std::uintptr_t page_down(std::uintptr_t a) {
    return a & ~std::uintptr_t{mms::kPageSize - 1};
}
// With 4096-byte pages 0x1234 becomes 0x2000, while 0x1000 is already aligned and stays.
std::uintptr_t page_up(std::uintptr_t a) {
    return (a + mms::kPageSize - 1) & ~std::uintptr_t{mms::kPageSize - 1};
}

struct ImageRange {
    std::uintptr_t start, stop;
    const char* name;
};

// Both ranges use the same rounded end of the code, so they meet without a gap or an overlap. The
// start addresses stay the same for the life of the program, which lets static_access_ use them as
// keys.
std::vector<ImageRange> image_ranges() {
    auto a = reinterpret_cast<std::uintptr_t>(__executable_start);
    auto t = reinterpret_cast<std::uintptr_t>(etext);
    auto d = reinterpret_cast<std::uintptr_t>(end);
    return {{page_down(a), page_up(t), "ro"}, {page_up(t), page_up(d), "rw"}};
}

// Cuts a long name and fills the rest with zeros, so the field always ends in a NUL. In a field of
// 8, "scratchpad" is stored as "scratch". The size must be at least 1, or size - 1 would wrap.
void copy_name(char* dst, std::size_t size, const std::string& name) {
    std::size_t n = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(dst, name.data(), n);
    std::memset(dst + n, 0, size - n);
}

}  // namespace

// Frees what was handed out and never released, so pointers from allocate() die with the last
// owner of the state.
OseMmsState::~OseMmsState() {
    for (auto& [addr, r] : regions_) std::free(reinterpret_cast<void*>(addr));
}

void* OseMmsState::allocate(std::size_t size, const std::string& name, std::uint32_t access) {
    std::lock_guard lock(m_);
    // Comparing with what is left avoids the overflow that used_ + size could have, and used_
    // never exceeds capacity_, so the subtraction cannot wrap. refuse_ is read directly because
    // refuse() would lock the mutex already held here.
    if (refuse_ || size == 0 || size % mms::kPageSize != 0 || size > capacity_ - used_)
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, which the check above has
    // made sure of.
    void* p = std::aligned_alloc(mms::kPageSize, size);
    if (p == nullptr) return nullptr;
    std::memset(p, 0, size);
    used_ += size;
    regions_[reinterpret_cast<std::uintptr_t>(p)] = Region{size, name, access};
    return p;
}

// Takes only the exact start of a live region. An address inside a region, or one already
// released, is not found and never reaches free().
bool OseMmsState::release(void* address) {
    std::lock_guard lock(m_);
    auto it = regions_.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == regions_.end()) return false;
    used_ -= it->second.size;
    std::free(address);
    regions_.erase(it);
    return true;
}

// Matches only the exact start of a region or image range. An image range has no Region entry, so
// its new access is kept in static_access_, where the lister looks before it falls back to the
// default.
bool OseMmsState::set_access(std::uintptr_t address, std::uint32_t access) {
    std::lock_guard lock(m_);
    if (auto it = regions_.find(address); it != regions_.end()) {
        it->second.access = access;
        return true;
    }
    for (const ImageRange& r : image_ranges()) {
        if (r.start == address) {
            static_access_[address] = access;
            return true;
        }
    }
    return false;
}

std::size_t OseMmsState::free_bytes() const {
    std::lock_guard lock(m_);
    return capacity_ - used_;
}

// Returns a copy, so the caller can walk it without the lock; it does not follow later changes.
std::map<std::uintptr_t, OseMmsState::Region> OseMmsState::regions() const {
    std::lock_guard lock(m_);
    return regions_;
}

void OseMmsState::set_refuse(bool on) {
    std::lock_guard lock(m_);
    refuse_ = on;
}
bool OseMmsState::refuse() const {
    std::lock_guard lock(m_);
    return refuse_;
}
void OseMmsState::set_silent(bool on) {
    std::lock_guard lock(m_);
    silent_ = on;
}
bool OseMmsState::silent() const {
    std::lock_guard lock(m_);
    return silent_;
}
unsigned OseMmsState::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}
// Called for each signal received, including those that are then ignored, malformed or unknown.
void OseMmsState::count_request() {
    std::lock_guard lock(m_);
    ++requests_;
}

// Builds the 30719 answers: the image domain, then the domain of the regions
// handed out, then the end of the list.
struct OseMmsLister {
    // Copies all records while holding the lock and sends them after letting go, so the list is
    // one consistent snapshot and no signal is sent with the mutex held.
    static void send_all(OseMmsState& st, ose::PROCESS to) {
        std::vector<mms::RegionRecord> image, lm;
        {
            std::lock_guard lock(st.m_);
            for (const ImageRange& r : image_ranges()) {
                mms::RegionRecord rec{};
                rec.address = r.start;
                rec.size = r.stop - r.start;
                rec.resident = 1;
                // A recorded access change wins; without one, the range's name decides between
                // read-only and read-write.
                auto acc = st.static_access_.find(r.start);
                rec.access =
                    acc != st.static_access_.end()
                        ? acc->second
                        : (std::strcmp(r.name, "ro") == 0 ? kAccessReadOnly : kAccessReadWrite);
                rec.mem_type = 1;
                rec.cache_mode = 0;
                copy_name(rec.name, sizeof rec.name, r.name);
                image.push_back(rec);
            }
            for (const auto& [addr, r] : st.regions_) {
                mms::RegionRecord rec{};
                rec.address = addr;
                rec.size = r.size;
                rec.resident = 1;
                rec.access = r.access;
                rec.mem_type = 1;
                rec.cache_mode = 0;
                copy_name(rec.name, sizeof rec.name, r.name);
                lm.push_back(rec);
            }
        }
        send_domain(to, 1, "image", 0, image);
        send_domain(to, 2, "load module", 1, lm);
        // The closing reply has no regions, just the end status that tells the client to stop
        // receiving.
        ose::SIGNAL* last = ose::alloc(sizeof(mms::ListReply), mms::kListReply);
        std::memset(reinterpret_cast<char*>(last) + 4, 0, sizeof(mms::ListReply) - 4);
        reinterpret_cast<mms::ListReply*>(last)->status = mms::kListEnd;
        ose::send(&last, to);
    }

    // Splits a long domain over several replies, each repeating the domain header with its records
    // right behind it. If the limit were 10, 25 regions would go out as 10, 10 and 5.
    static void send_domain(ose::PROCESS to, std::uint32_t id, const char* name,
                            std::uint32_t locks, const std::vector<mms::RegionRecord>& regs) {
        std::size_t done = 0;
        // The body runs at least once, so a domain without regions is still announced, with a
        // region count of 0.
        do {
            std::size_t n = regs.size() - done;
            if (n > mms::kMaxRegionsPerDomain) n = mms::kMaxRegionsPerDomain;
            auto bytes =
                static_cast<ose::OSBUFSIZE>(sizeof(mms::ListReply) + n * sizeof(mms::RegionRecord));
            ose::SIGNAL* sig = ose::alloc(bytes, mms::kListReply);
            std::memset(reinterpret_cast<char*>(sig) + 4, 0, bytes - 4);
            auto* rep = reinterpret_cast<mms::ListReply*>(sig);
            rep->status = 0;
            rep->region_count = static_cast<std::uint32_t>(n);
            rep->domain.id = id;
            rep->domain.used = 1;
            rep->domain.lock_count = locks;
            copy_name(rep->domain.name, sizeof rep->domain.name, name);
            if (n > 0)
                std::memcpy(reinterpret_cast<char*>(sig) + sizeof(mms::ListReply),
                            regs.data() + done, n * sizeof(mms::RegionRecord));
            done += n;
            ose::send(&sig, to);
        } while (done < regs.size());
    }
};

namespace {

// Turns the request into its own reply by changing the number and sending it back. send takes the
// buffer and clears the caller's pointer, which serve() relies on.
void answer(ose::SIGNAL** sig, std::uint32_t number) {
    (*sig)->sig_no = number;
    ose::send(sig, ose::sender(sig));
}

void on_allocate(OseMmsState& st, ose::SIGNAL** sig) {
    auto* req = ose::view<mms::AllocateRequest>(*sig);
    if (req == nullptr) {
        ose::free_buf(sig);
        return;
    }
    // The name is copied out because the reply is written over the request. strnlen keeps the read
    // inside the field when the name has no NUL.
    std::string name(req->name, strnlen(req->name, sizeof req->name));
    std::uint32_t attributes = req->attributes;
    std::uint32_t status = 0;
    void* p = nullptr;
    if (req->want_address != 0) {
        status = kStatusNoAddress;  // host memory cannot be placed on request
    } else {
        std::uint32_t access = attributes == 10 ? kAccessReadOnly : kAccessReadWrite;
        p = st.allocate(req->size, name, access);
        // The size must be read before the reply fields below overwrite it. A size that is not a
        // multiple of the page counts as refused, not as a bad request.
        if (p == nullptr) status = req->size == 0 ? kStatusBadRequest : kStatusRefused;
    }
    auto* rep = reinterpret_cast<mms::AllocateReply*>(*sig);
    rep->status = status;
    rep->address32 = 0;
    rep->attributes = attributes;
    rep->address = reinterpret_cast<std::uintptr_t>(p);
    answer(sig, mms::kAllocateReply);
}

void on_free(OseMmsState& st, ose::SIGNAL** sig) {
    auto* req = ose::view<mms::FreeRequest>(*sig);
    if (req == nullptr) {
        ose::free_buf(sig);
        return;
    }
    req->status = st.release(reinterpret_cast<void*>(static_cast<std::uintptr_t>(req->address))) ? 0 : 1;
    answer(sig, mms::kFreeReply);
}

void on_free_memory(OseMmsState& st, ose::SIGNAL** sig) {
    // The sender has to be read before the request is freed. No field of the request is used, so
    // one of any length gets an answer.
    ose::PROCESS to = ose::sender(sig);
    ose::free_buf(sig);
    ose::SIGNAL* rep = ose::alloc(sizeof(mms::FreeMemory), mms::kFreeMemoryReply);
    auto* fm = reinterpret_cast<mms::FreeMemory*>(rep);
    std::size_t free = st.free_bytes();
    fm->status = 0;
    fm->w8 = 0;
    // The field has 32 bits: 3 GiB goes out unchanged as 0xC0000000, while 4 GiB or more is
    // reported as 0xFFFFFFFF.
    fm->free_bytes = static_cast<std::uint32_t>(free > 0xFFFFFFFFu ? 0xFFFFFFFFu : free);
    ose::send(&rep, to);
}

// The one flag picks both the access to record and the reply number, so the two cannot disagree.
void on_access(OseMmsState& st, ose::SIGNAL** sig, bool writable) {
    auto* req = ose::view<mms::AccessRequest>(*sig);
    if (req == nullptr) {
        ose::free_buf(sig);
        return;
    }
    bool ok = st.set_access(req->address, writable ? kAccessReadWrite : kAccessReadOnly);
    req->status = ok ? 0 : 1;
    answer(sig, writable ? mms::kSetWritableReply : mms::kSetReadOnlyReply);
}

void serve(const std::shared_ptr<OseMmsState>& st) {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        // Counted before the silent check, so tests can see requests that got no answer.
        st->count_request();
        if (st->silent()) {
            ose::free_buf(&sig);
            continue;
        }
        switch (sig->sig_no) {
            case mms::kAllocate:
                on_allocate(*st, &sig);
                break;
            case mms::kFree:
                on_free(*st, &sig);
                break;
            case mms::kFreeMemory:
                on_free_memory(*st, &sig);
                break;
            case mms::kListDomains: {
                ose::PROCESS to = ose::sender(&sig);
                ose::free_buf(&sig);
                OseMmsLister::send_all(*st, to);
                break;
            }
            case mms::kSetWritable:
                on_access(*st, &sig, true);
                break;
            case mms::kSetReadOnly:
                on_access(*st, &sig, false);
                break;
            default:
                break;
        }
        // Handlers that send or free the signal leave the pointer null. What remains here is a
        // signal with an unknown number, which is dropped without an answer.
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

}  // namespace

OseMms start_ose_mms(ose::Kernel& kernel, const OseMmsOptions& options) {
    OseMms mms;
    mms.state = std::make_shared<OseMmsState>(options.capacity);
    // The server's lambda holds its own reference, so the state lives on even if the caller
    // discards the returned struct.
    auto st = mms.state;
    mms.pid = kernel.spawn(
        options.name, [st] { serve(st); }, options.priority);
    return mms;
}

}  // namespace peers

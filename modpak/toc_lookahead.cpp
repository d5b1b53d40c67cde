/*
 * Prepares the compression of coming TOC lines on the pool while the caller rewrites the current
 * one. A second reading of the TOC feeds fill(), which queues entries in line order and submits
 * those whose names meet no others. The caller brackets each candidate with take() and done(): the
 * front entry keeps its names reserved until done() drops it and refills. A path that differs from
 * the front, or a call of abandon(), ends the look-ahead for good.
 */
#include "modpak/toc_lookahead.h"

#include <cstring>

#include "modpak/file_check.h"
#include "modpak/names.h"
#include "modpak/toc_line.h"
#include "platform/efs.h"

namespace modpak {

namespace {

constexpr char kVolumeDir[] = "/ftl0/";
// Lines prepared per thread: a large file whose line comes next must not
// leave the other threads idle.
constexpr std::size_t kDepthPerJob = 4;

// A path that names its file in one way only: names that differ as text
// then differ as files (links aside).
bool plain_path(const std::string& p) {
    return p.find("//") == std::string::npos && p.find("/./") == std::string::npos &&
           p.find("/../") == std::string::npos && p.find("/.") == std::string::npos;
}

}  // namespace

std::unique_ptr<TocLookahead> TocLookahead::open(const char* toc, const char* toc_tmp,
                                                 unsigned jobs) {
    std::FILE* in = ose::fopen(toc, "rb");
    if (in == nullptr) return nullptr;
    return std::unique_ptr<TocLookahead>(new TocLookahead(in, toc, toc_tmp, jobs));
}

TocLookahead::TocLookahead(std::FILE* in, const char* toc, const char* toc_tmp, unsigned jobs)
    : pool_(jobs), in_(in), depth_(kDepthPerJob * jobs + 1), toc_(toc), toc_tmp_(toc_tmp) {}

// The pool was given raw pointers to the tasks, so each must be finished before queue_ frees them.
TocLookahead::~TocLookahead() {
    for (const auto& e : queue_)
        if (e->task) pool_.wait(e->task.get());
}

bool TocLookahead::next_candidate(std::string* path) {
    while (!end_) {
        const long n = getline(in_.get(), &line_);
        if (n <= 0) {
            end_ = true;
            break;
        }
        std::size_t body = static_cast<std::size_t>(n);
        if (line_.data[body - 1] == '\n' || line_.data[body - 1] == '\r') --body;
        TocFields f{};
        // The caller must skip the same lines: if it asked for one passed over here, take() would
        // find another path in front and drop the whole look-ahead.
        if (skipCompression(line_.data, body, &f) != 0 || f.path_len >= kPathLimit) continue;
        path->assign(f.path, f.path_len);
        return true;
    }
    return false;
}

// The entry being built is not in queue_ yet, so it cannot meet itself. If a TOC lists
// "V1/bin/f5.elf" twice, the second line gets no task while the first is queued.
bool TocLookahead::names_meet(const std::string& name) const {
    if (kVolumeDir + name == toc_ || kVolumeDir + name == toc_tmp_) return true;
    for (const auto& e : queue_)
        if (name == e->path || name == e->gz || name == e->tmp) return true;
    return false;
}

void TocLookahead::fill() {
    while (queue_.size() < depth_) {
        auto e = std::make_unique<Entry>();
        if (!next_candidate(&e->path)) return;
        char gz[kNameSize];
        compressedElfName(e->path.c_str(), gz, sizeof gz);
        e->gz = gz;
        e->tmp = e->gz + "_";
        const bool alone = plain_path(e->path) && !names_meet(e->path) && !names_meet(e->gz) &&
                           !names_meet(e->tmp);
        if (alone && isFileReadable(e->path.c_str())) {
            e->task = std::make_unique<CompressPool::Task>();
            // When open() fails the task stays set but is not submitted, so wait() must also
            // return for a task the pool was never given.
            if (e->task->job.open(e->path.c_str(), e->tmp.c_str())) pool_.submit(e->task.get());
        }
        queue_.push_back(std::move(e));
    }
}

TocLookahead::Entry* TocLookahead::take(const char* path) {
    if (queue_.empty()) fill();
    if (queue_.empty()) return nullptr;
    Entry* e = queue_.front().get();
    if (e->path == path) return e;
    // The two readings disagree (the TOC changed under us): the rest goes
    // line by line.
    abandon();
    end_ = true;
    return nullptr;
}

void TocLookahead::done(Entry* entry) {
    if (entry == nullptr || queue_.empty() || queue_.front().get() != entry) return;
    queue_.pop_front();
    fill();
}

void TocLookahead::abandon() {
    end_ = true;
    while (!queue_.empty()) {
        std::unique_ptr<Entry> e = std::move(queue_.front());
        queue_.pop_front();
        if (!e->task) continue;
        // The worker may still be writing, so the output is discarded only after the wait.
        pool_.wait(e->task.get());
        if (e->task->job.discard()) ose::remove(e->tmp.c_str());
    }
}

}  // namespace modpak

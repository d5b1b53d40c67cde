#include "modpak/compress_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace modpak {

namespace {

// The board keeps its processes on one core, and a thread inherits the mask
// of the thread that made it: the workers take the host program's own mask
// (that of its first thread) so that they spread over the cores it may use.
void use_the_programs_cores(std::thread& t) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(::getpid(), sizeof set, &set) == 0)
        ::pthread_setaffinity_np(t.native_handle(), sizeof set, &set);
}

}  // namespace

CompressPool::CompressPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
        use_the_programs_cores(threads_.back());
    }
}

CompressPool::~CompressPool() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
        // Jobs nobody waits for any more are not started.
        for (Task* t : queue_) t->done = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void CompressPool::submit(Task* task) {
    {
        std::lock_guard<std::mutex> lk(m_);
        task->submitted = true;
        task->done = false;
        queue_.push_back(task);
    }
    wake_.notify_one();
}

void CompressPool::wait(Task* task) {
    std::unique_lock<std::mutex> lk(m_);
    if (!task->submitted) return;
    finished_.wait(lk, [task] { return task->done; });
}

void CompressPool::work() {
    for (;;) {
        Task* task = nullptr;
        {
            std::unique_lock<std::mutex> lk(m_);
            wake_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = queue_.front();
            queue_.pop_front();
        }
        task->job.run(true);
        {
            std::lock_guard<std::mutex> lk(m_);
            task->done = true;
        }
        finished_.notify_all();
    }
}

}  // namespace modpak

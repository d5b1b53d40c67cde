#include "modpak/compress_pool.h"

namespace modpak {

CompressPool::CompressPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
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

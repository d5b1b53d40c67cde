// Host threads that run compression jobs outside the run token, like a
// compression offload engine beside the processor: they touch only host
// descriptors, zlib and MD5, never the kernel or the volume.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "modpak/gzip_file.h"

namespace modpak {

class CompressPool {
  public:
    // A job handed to the pool: run(true) on a pool thread, then done.
    struct Task {
        CompressJob job;
        bool submitted = false;
        bool done = false;
    };

    explicit CompressPool(unsigned threads);
    // Waits for the jobs already taken, then stops the threads.
    ~CompressPool();
    CompressPool(const CompressPool&) = delete;
    CompressPool& operator=(const CompressPool&) = delete;

    void submit(Task* task);
    // Blocks the calling thread until the task has run; at once for a task
    // never submitted.
    void wait(Task* task);

  private:
    void work();

    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Task*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace modpak

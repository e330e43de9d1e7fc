#pragma once
// The blocking worker threads of the application shell. Commands and asset
// requests run here, several at a time, never on the GTK thread. Threads are
// started on demand up to a bound and stay for the life of the pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corvalen/desktop/shell/ipc.h"

namespace corvalen::desktop::shell {

// Enough for a dialog or two waiting, a long export and a page loading a
// few dozen assets at once; further work queues.
inline constexpr std::size_t kMaxWorkerThreads = 32;

class WorkerPool final : public TaskRunner {
public:
    explicit WorkerPool(std::size_t max_threads = kMaxWorkerThreads);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(std::function<void()> task) override;
    // Stops taking work, drops what is queued and waits up to `timeout` for
    // running tasks; true when every thread has ended (they are joined),
    // false when some are still busy (they are then left detached, and the
    // caller should end the process without running destructors).
    bool shutdown(std::chrono::milliseconds timeout);

private:
    struct Shared;
    void work(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    std::size_t max_threads_;
};

}  // namespace corvalen::desktop::shell

/*
 * Runs tasks on threads started on demand, up to a maximum. spawn queues a task, workers take
 * tasks in order, and shutdown drops what is still queued and waits for the running ones. Workers
 * hold the shared state by shared_ptr, so it outlives the pool if they have to be detached.
 */
#include "corvalen/desktop/shell/worker_pool.h"

namespace corvalen::desktop::shell {

struct WorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t running_threads = 0;
    bool stopping = false;
};

WorkerPool::WorkerPool(std::size_t max_threads) : shared_(std::make_shared<Shared>()), max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    if (!shutdown(std::chrono::hours(24))) {
        for (auto& t : threads_) {
            if (t.joinable()) t.detach();
        }
    }
}

void WorkerPool::spawn(std::function<void()> task) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->queue.push_back(std::move(task));
    // A woken worker counts as idle until it regains the lock, so idle is compared with the queue
    // length: one idle worker and two queued tasks start a second thread.
    if (shared_->idle < shared_->queue.size() && threads_.size() < max_threads_) {
        ++shared_->running_threads;
        threads_.emplace_back([this, shared = shared_] { work(shared); });
    }
    lock.unlock();
    shared_->wake.notify_one();
}

void WorkerPool::work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    while (true) {
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        --shared->idle;
        if (shared->stopping) break;
        auto task = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures before the lock is retaken, so their destructors may call
        // spawn.
        task = nullptr;
        lock.lock();
    }
    --shared->running_threads;
    shared->ended.notify_all();
}

bool WorkerPool::shutdown(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queue.clear();
    shared_->wake.notify_all();
    const bool all = shared_->ended.wait_for(lock, timeout, [&] { return shared_->running_threads == 0; });
    lock.unlock();
    if (!all) return false;
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    return true;
}

}  // namespace corvalen::desktop::shell

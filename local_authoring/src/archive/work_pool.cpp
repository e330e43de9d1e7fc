/*
 * Runs queued jobs on threads that are started lazily and kept until destruction. enqueue() adds a
 * job and may start a thread, and each thread stays in work(), taking jobs from the front. The
 * queue, idle_ and stopping_ are shared under mutex_, which is released while a job runs.
 */
#include "work_pool.h"

#include <algorithm>
#include <system_error>

namespace corvalen::local_authoring::archive_detail {

WorkPool::WorkPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkPool::enqueue(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        // A thread more only while every one is busy.
        if (idle_ < queue_.size() && threads_.size() < max_threads_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to be had: without any, the caller does the job.
                if (threads_.empty()) {
                    std::function<void()> inline_job = std::move(queue_.back());
                    queue_.pop_back();
                    lock.unlock();
                    inline_job();
                    return;
                }
            }
        }
    }
    wake_.notify_one();
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        // A woken thread still counts as idle until it holds the lock again, so enqueue() compares
        // idle_ with the queue length: one idle thread and two queued jobs call for another
        // thread.
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

std::size_t archive_worker_count() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // A hardware count of 0 means unknown and gives 1; 16 gives 8.
    return std::clamp<std::size_t>(hardware == 0 ? 1 : hardware, 1, 8);
}

}  // namespace corvalen::local_authoring::archive_detail

#pragma once
// A few threads for the archive's per-asset work that needs no order:
// SHA-256 and CRC-32 of asset bytes, which at a couple of hundred MB/s on a
// core without hash instructions is most of an export's and an import's
// time. Jobs are taken in the order given; each answers through its own
// future, so the caller collects the results by asset and writes the
// archive exactly as one thread would.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvalen::local_authoring::archive_detail {

class WorkPool {
public:
    // Threads start as jobs arrive, up to `max_threads` (at least one).
    explicit WorkPool(std::size_t max_threads);
    // Jobs not started are dropped (their futures report a broken promise);
    // running ones are waited for.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    template <typename Job>
    std::future<std::invoke_result_t<Job>> submit(Job job) {
        using Result = std::invoke_result_t<Job>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        enqueue([task] { (*task)(); });
        return result;
    }

    std::size_t max_threads() const { return max_threads_; }

private:
    void enqueue(std::function<void()> job);
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The archive's share of the machine: one thread per hardware thread, at
// most eight (more only contend for memory bandwidth).
std::size_t archive_worker_count();

// How many assets an export or import keeps in flight for `pool`: enough
// to keep every thread busy while the caller writes the ones before.
inline std::size_t assets_in_flight(const WorkPool& pool) { return 2 * pool.max_threads(); }

}  // namespace corvalen::local_authoring::archive_detail

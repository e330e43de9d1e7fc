#pragma once
// The progress and cancel record of one web sync run. The run changes it
// through the operations below; the desktop's progress and cancel commands
// read it and ask for a cancel from other threads. Every access takes its
// mutex, and no operation holds it across I/O.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/authoring/error.h"

namespace corvalen::authoring {

struct SyncProgress {
    mutable std::mutex mutex;
    std::string message;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;
    bool cancellable = true;
    bool cancel_requested = false;
};

// What the progress command reports.
struct SyncProgressSnapshot {
    std::string message;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;
    bool cancellable = true;
    bool operator==(const SyncProgressSnapshot&) const = default;
};

// "Web版に接続しています", nothing moved, cancellable.
std::shared_ptr<SyncProgress> new_sync_progress();

SyncProgressSnapshot sync_progress_snapshot(const SyncProgress& progress);

// Asks the run to stop at its next checkpoint; ignored once the run has
// entered its final phase.
void request_sync_cancel(SyncProgress& progress);

// `cancelled` "送受信をキャンセルしました。".
Error sync_cancelled_error();

// The cancel check: `cancelled` once a cancel was asked for.
std::expected<void, Error> check_sync_cancel(const SyncProgress& progress);
// The cancel check, then a new phase: its text and total, no bytes yet.
std::expected<void, Error> begin_sync_phase(SyncProgress& progress, std::string_view message,
                                            std::optional<std::uint64_t> total);
// The cancel check, then a phase that can no longer be cancelled.
std::expected<void, Error> begin_final_sync_phase(SyncProgress& progress, std::string_view message);
// The cancel check, then `n` more bytes moved.
std::expected<void, Error> add_sync_bytes(SyncProgress& progress, std::uint64_t n);

}  // namespace corvalen::authoring

/*
 * Shares the state of a running sync between the code doing the work and the code that shows or
 * cancels it, with one mutex guarding the fields. Cancelling is cooperative: a request only sets a
 * flag, and the work stops when its next check, phase change or byte count returns the cancelled
 * error.
 */
#include "corvalen/authoring/sync_progress.h"

namespace corvalen::authoring {

std::shared_ptr<SyncProgress> new_sync_progress() {
    auto progress = std::make_shared<SyncProgress>();
    progress->message = "Web版に接続しています";
    return progress;
}

SyncProgressSnapshot sync_progress_snapshot(const SyncProgress& progress) {
    // Copying under one lock keeps the message, bytes and total of the same moment together.
    std::lock_guard lock(progress.mutex);
    return {progress.message, progress.bytes, progress.total, progress.cancellable};
}

void request_sync_cancel(SyncProgress& progress) {
    std::lock_guard lock(progress.mutex);
    // Once the final phase has begun, a request is ignored without an error.
    if (progress.cancellable) progress.cancel_requested = true;
}

Error sync_cancelled_error() { return make_error("cancelled", "送受信をキャンセルしました。"); }

std::expected<void, Error> check_sync_cancel(const SyncProgress& progress) {
    std::lock_guard lock(progress.mutex);
    if (progress.cancel_requested) return std::unexpected(sync_cancelled_error());
    return {};
}

std::expected<void, Error> begin_sync_phase(SyncProgress& progress, std::string_view message,
                                            std::optional<std::uint64_t> total) {
    std::lock_guard lock(progress.mutex);
    if (progress.cancel_requested) return std::unexpected(sync_cancelled_error());
    progress.message = std::string(message);
    progress.total = total;
    progress.bytes = 0;
    return {};
}

// The test and the switch happen under one lock, so a request either comes first and stops the
// work or comes later and has no effect.
std::expected<void, Error> begin_final_sync_phase(SyncProgress& progress, std::string_view message) {
    std::lock_guard lock(progress.mutex);
    if (progress.cancel_requested) return std::unexpected(sync_cancelled_error());
    progress.message = std::string(message);
    progress.cancellable = false;
    progress.total.reset();
    progress.bytes = 0;
    return {};
}

std::expected<void, Error> add_sync_bytes(SyncProgress& progress, std::uint64_t n) {
    std::lock_guard lock(progress.mutex);
    if (progress.cancel_requested) return std::unexpected(sync_cancelled_error());
    progress.bytes += n;
    return {};
}

}  // namespace corvalen::authoring

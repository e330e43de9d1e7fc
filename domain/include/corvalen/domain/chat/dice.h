#pragma once
// The dice job queue of a session: `dice_jobs`, job id to job record. The
// session rules only queue rolls; a roller outside them takes the pending
// jobs, rolls them and writes back "resolved" or "failed". What stays here is
// the bookkeeping that keeps the queue bounded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Fewer than this many pending jobs in the whole session to queue another.
inline constexpr std::size_t kPendingDiceJobLimit = 64;
// Finished jobs kept after maintenance, the newest first.
inline constexpr std::size_t kFinishedDiceJobsKept = 256;
// A finished job is dropped this long after it finished (or was created).
inline constexpr std::int64_t kDiceJobRetentionMs = 86'400'000;
// A pending job no roller took within this time is failed, so that a roller
// that is gone cannot fill the queue and refuse every later roll for good.
inline constexpr std::int64_t kPendingDiceJobLifetimeMs = 600'000;
inline constexpr std::size_t kDiceJobIdLimit = 160;
inline constexpr std::size_t kDiceMessageIdLimit = 128;
inline constexpr std::size_t kDiceErrorLimit = 512;

enum class DiceJobStatus : std::uint8_t { Pending, Resolved, Failed, Cancelled, Unknown };

DiceJobStatus dice_job_status(const Json& job);

// Entries of `dice_jobs` whose `status` is the text "pending"; 0 when the
// state has no `dice_jobs` object.
std::size_t count_pending_dice_jobs(const Json& state);

// "dice_" + 32 lower-case hex digits + "." + `now` in decimal.
std::string new_dice_job_id(std::int64_t now);

// Whether a job's time (`finished_at`, else `created_at`, each only when a
// signed 64-bit integer) is at or before `now` - 24 hours. A job with neither
// time is expired.
bool dice_job_expired(const Json& job, std::int64_t now);

// Fails every pending job created at or before `now` - 10 minutes, or whose
// `created_at` is not an integer: `status` "failed", `finished_at` `now`,
// `error` "ダイスロールが処理されませんでした". Returns how many it failed.
std::size_t fail_stale_dice_jobs(Json& state, std::int64_t now);

// Fails stale pending jobs, then drops finished jobs that are unknown, have
// an over-long id or are expired, compacts the rest to `status`,
// `finished_at`, `message_id` and `error`, and keeps the 256 newest.
void maintain_dice_jobs(Json& state, std::int64_t now);

// Every pending job, in id order, becomes "cancelled" with `finished_at`
// `now`; then the maintenance runs.
void cancel_dice_jobs(Json& state, std::int64_t now);

// --- the roller's write-back -----------------------------------------------

// Finishes the pending job `job_id` as "resolved": appends its result as a
// "dice" message and records `finished_at` `now` and the message's id. The
// message speaks for the job's poster (owner, participant, speaker, portrait,
// character and expression) in the job's channel, to the job's audience: a
// secret roll stays shown to the GMs only. It carries `text`, the job's id
// as `dice_job_id`, its `command` and `system_id`, and `result` (the
// roller's own record of the roll). Returns the message id.
// NOT_FOUND "ダイス判定がありません" when no pending job has that id.
std::expected<std::string, DomainError> resolve_dice_job(Json& state, std::string_view job_id, std::string_view text,
                                                         Json result, std::int64_t now);

// Finishes the pending job as "failed" with `reason` as its `error`. The
// poster hears of it in the same way: a "dice" message to the job's audience
// whose `text` is the command, "：" and the reason, with `error` in place of
// `result`. Returns the message id; NOT_FOUND as above.
std::expected<std::string, DomainError> fail_dice_job(Json& state, std::string_view job_id, std::string_view reason,
                                                      std::int64_t now);

}  // namespace corvalen::domain

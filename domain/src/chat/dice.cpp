/*
 * Moves the jobs under `dice_jobs`, keyed by id, from pending to resolved, failed or cancelled,
 * and later trims the closed ones. Resolving or failing a job by id requires it to be pending,
 * posts one message to the log and closes the job, so a second answer to the same job gets
 * NOT_FOUND. Jobs that go stale or are cancelled are closed in place without a message.
 * Maintenance then shrinks closed jobs to a few members and drops the expired and surplus ones.
 * Apart from new ids, everything works on the passed state and the caller's `now`.
 */
#include "corvalen/domain/chat/dice.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "chat/message_log.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kStaleJobError = "ダイスロールが処理されませんでした";

// The member as a signed 64-bit integer; floats and larger unsigned values
// are not times.
std::optional<std::int64_t> integer_time(const Json& job, std::string_view name) {
    if (!job.is_object()) return std::nullopt;
    const auto it = job.find(name);
    if (it == job.end()) return std::nullopt;
    // Unsigned has to be tested first, because is_number_integer() is true for unsigned values too
    // and would let 2^63 through as a negative time. 2^63 - 1 is the largest value accepted.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// A `finished_at` that is missing or not an integer falls back to `created_at`: with "x" and 500
// the job's time is 500.
std::optional<std::int64_t> job_time(const Json& job) {
    if (auto finished = integer_time(job, "finished_at")) return finished;
    return integer_time(job, "created_at");
}

// Copies a text member when it is no longer than `limit` bytes.
void keep_short_text(const Json& from, Json& to, std::string_view name, std::size_t limit) {
    const auto it = from.find(name);
    // A longer text is left out whole, not cut, so the copy simply lacks the member.
    if (it != from.end() && it->is_string() && it->get_ref<const std::string&>().size() <= limit) {
        to[std::string(name)] = *it;
    }
}

// The job's members a result message repeats, so that it reads, is masked
// and is shown to exactly whom the post would have been.
constexpr std::string_view kPostMembers[] = {
    "audience", "audience_policy", "channel_id", "character_id", "character_privacy", "command",
    "expression_id", "portrait_asset_id", "speaker_name", "system_id",
};

// The pointer leads into `state`, so changes through it change the stored job. An unknown id and a
// job already closed both give null, and callers report them alike.
Json* pending_job(Json& state, std::string_view job_id) {
    Json* jobs = find_member(state, "dice_jobs");
    Json* job = jobs == nullptr ? nullptr : find_member(*jobs, job_id);
    return job != nullptr && dice_job_status(*job) == DiceJobStatus::Pending ? job : nullptr;
}

DomainError no_pending_job() { return domain_error("NOT_FOUND", "ダイス判定がありません"); }

// Posts the job's answer and closes the job with `status`.
std::string finish_job(Json& state, Json& job, std::string_view status, std::string_view text, Json message_extra,
                       std::int64_t now) {
    const std::string id = new_prefixed_id("message");
    // The extra members go in first, so the assignments below win over any of the same name.
    Json message = std::move(message_extra);
    message["id"] = id;
    message["kind"] = "dice";
    message["owner"] = member_or_null(job, "identity_id");
    message["participant_id"] = member_or_null(job, "actor");
    for (std::string_view name : kPostMembers) message[std::string(name)] = member_or_null(job, name);
    message["secret"] = is_true(member_or_null(job, "secret"));
    // Left out when the job has none, unlike the members above, which are written as null.
    if (const Json* visibility = find_member(job, "secret_visibility")) message["secret_visibility"] = *visibility;
    message["dice_job_id"] = member_or_null(job, "id");
    message["text"] = text;
    message["created_at"] = now;
    message_log(state).push_back(std::move(message));

    job["status"] = status;
    job["finished_at"] = now;
    // Ties the job to its post; this link is among the members compaction keeps.
    job["message_id"] = id;
    return id;
}

}  // namespace

// The match is exact, so "Pending" is Unknown, as is a missing or non-text status. Maintenance
// erases Unknown jobs, so a new status must be added to this table as well.
DiceJobStatus dice_job_status(const Json& job) {
    if (!job.is_object()) return DiceJobStatus::Unknown;
    const auto it = job.find("status");
    if (it == job.end() || !it->is_string()) return DiceJobStatus::Unknown;
    const auto& text = it->get_ref<const std::string&>();
    static constexpr std::pair<std::string_view, DiceJobStatus> kStatuses[] = {
        {"pending", DiceJobStatus::Pending},
        {"resolved", DiceJobStatus::Resolved},
        {"failed", DiceJobStatus::Failed},
        {"cancelled", DiceJobStatus::Cancelled},
    };
    for (const auto& [name, status] : kStatuses) {
        if (text == name) return status;
    }
    return DiceJobStatus::Unknown;
}

std::size_t count_pending_dice_jobs(const Json& state) {
    if (!state.is_object()) return 0;
    const auto jobs = state.find("dice_jobs");
    if (jobs == state.end() || !jobs->is_object()) return 0;
    return static_cast<std::size_t>(std::count_if(jobs->begin(), jobs->end(), [](const Json& job) {
        return dice_job_status(job) == DiceJobStatus::Pending;
    }));
}

std::string new_dice_job_id(std::int64_t now) {
    return new_prefixed_id("dice") + "." + std::to_string(now);
}

// A job without a usable time counts as expired, since it could never age out. The bound is
// inclusive: with a retention of 1000 and `now` at 5000, a job of 4000 is expired and one of 4001
// is not.
bool dice_job_expired(const Json& job, std::int64_t now) {
    const auto t = job_time(job);
    if (!t) return true;
    return *t <= detail::saturating_sub(now, kDiceJobRetentionMs);
}

std::size_t fail_stale_dice_jobs(Json& state, std::int64_t now) {
    if (!state.is_object()) return 0;
    const auto jobs = state.find("dice_jobs");
    if (jobs == state.end() || !jobs->is_object()) return 0;
    const std::int64_t cut_off = detail::saturating_sub(now, kPendingDiceJobLifetimeMs);
    std::size_t failed = 0;
    for (auto& job : *jobs) {
        if (dice_job_status(job) != DiceJobStatus::Pending) continue;
        // Only the creation time counts here; a pending job without one is treated as stale.
        const auto created = integer_time(job, "created_at");
        if (created && *created > cut_off) continue;
        job["status"] = "failed";
        job["finished_at"] = now;
        job["error"] = kStaleJobError;
        ++failed;
    }
    return failed;
}

void maintain_dice_jobs(Json& state, std::int64_t now) {
    if (!state.is_object()) return;
    const auto found = state.find("dice_jobs");
    if (found == state.end() || !found->is_object()) return;
    // Runs before the loop so that jobs failed here are compacted in the same call.
    fail_stale_dice_jobs(state, now);
    Json& jobs = *found;

    std::vector<std::pair<std::int64_t, std::string>> finished;
    for (auto it = jobs.begin(); it != jobs.end();) {
        const DiceJobStatus status = dice_job_status(*it);
        // Pending jobs stay whole and do not count towards the number of finished jobs kept.
        if (status == DiceJobStatus::Pending) {
            ++it;
            continue;
        }
        if (status == DiceJobStatus::Unknown || it.key().size() > kDiceJobIdLimit ||
            dice_job_expired(*it, now)) {
            it = jobs.erase(it);
            continue;
        }
        // Not expired, so the job has a time.
        const std::int64_t t = std::min(now, *job_time(*it));
        // `t` is capped at `now`, so a time in the future cannot stretch the retention. Compacting
        // a job again gives the same result, because its time is then read from the `finished_at`
        // written here.
        Json compacted = Json::object();
        compacted["status"] = (*it)["status"];
        compacted["finished_at"] = t;
        keep_short_text(*it, compacted, "message_id", kDiceMessageIdLimit);
        keep_short_text(*it, compacted, "error", kDiceErrorLimit);
        // The time comes first in the pair, so sorting puts the oldest first and breaks ties by
        // id. The id is copied, so it outlives the erasures below.
        finished.emplace_back(t, it.key());
        *it = std::move(compacted);
        ++it;
    }

    if (finished.size() <= kFinishedDiceJobsKept) return;
    std::sort(finished.begin(), finished.end());
    // With 5 finished jobs and room for 3, the excess is 2 and the two oldest go.
    const std::size_t excess = finished.size() - kFinishedDiceJobsKept;
    for (std::size_t i = 0; i < excess; ++i) jobs.erase(finished[i].second);
}

// Returns the id of the posted message. `result` is stored on that message, not on the job; on
// error the state is unchanged.
std::expected<std::string, DomainError> resolve_dice_job(Json& state, std::string_view job_id, std::string_view text,
                                                         Json result, std::int64_t now) {
    Json* job = pending_job(state, job_id);
    if (job == nullptr) return std::unexpected(no_pending_job());
    return finish_job(state, *job, "resolved", text, Json::object({{"result", std::move(result)}}), now);
}

std::expected<std::string, DomainError> fail_dice_job(Json& state, std::string_view job_id, std::string_view reason,
                                                      std::int64_t now) {
    Json* job = pending_job(state, job_id);
    if (job == nullptr) return std::unexpected(no_pending_job());
    // The post reads as command, full-width colon, reason: "2d6" and "x" give "2d6：x". Without a
    // command it starts at the colon.
    std::string text(as_text(member_or_null(*job, "command")).value_or(""));
    text += "：";
    text += reason;
    const std::string id = finish_job(state, *job, "failed", text, Json::object({{"error", reason}}), now);
    (*job)["error"] = reason;
    return id;
}

void cancel_dice_jobs(Json& state, std::int64_t now) {
    if (state.is_object()) {
        const auto jobs = state.find("dice_jobs");
        if (jobs != state.end() && jobs->is_object()) {
            for (auto& job : *jobs) {
                if (dice_job_status(job) != DiceJobStatus::Pending) continue;
                job["status"] = "cancelled";
                job["finished_at"] = now;
            }
        }
    }
    // Has to follow the loop: run first, it would mark overdue jobs failed instead of cancelled,
    // and the jobs cancelled here would stay uncompacted until the next call.
    maintain_dice_jobs(state, now);
}

}  // namespace corvalen::domain

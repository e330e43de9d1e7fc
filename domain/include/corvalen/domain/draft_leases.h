#pragma once
// Leases: one participant's exclusive claim, for a while, on objects or on
// the body of a document resource, kept in the state's `leases` object
// (token -> record). The same rules serve a draft record and a live session
// state; a state with a `participants` object is a live session.
//
// Lease record (keys in byte order): expires_at (integer, null for a hold
// lease), generation, holder, last_update, lifetime ("hold" / "timed"),
// mode ("edit" / "grab"), object_ids, resource_ids, token.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A timed lease lives this long after its grant or its last renewal.
inline constexpr std::int64_t kTimedLeaseMs = 5000;
// A lease names 1 to this many targets (objects plus bodies): a bound on
// the work every later conflict test does for one lease.
inline constexpr std::size_t kMaxLeaseTargets = 128;

enum class LeaseMode { Edit, Grab };
enum class LeaseModeQuery { Edit, Grab, Any };
enum class LeaseLifetimeKind { Hold, Timed };

struct LeaseLifetime {
    LeaseLifetimeKind kind = LeaseLifetimeKind::Timed;
    std::int64_t expires_at = 0;  // timed leases only
};

struct LeaseInfo {
    LeaseLifetime lifetime;
    std::string holder;
    std::uint64_t generation = 0;
    std::size_t object_count = 0;
    std::size_t resource_count = 0;
    LeaseMode mode = LeaseMode::Edit;
};
using LeaseTerms = LeaseInfo;

// What prepare_lease_release allows remove_lease to remove.
struct LeaseRelease {
    LeaseInfo lease;
};

// Whether a grant asks for a lease without end (sessions, objects only).
enum class HoldRequested { No, Yes };

std::string_view lease_mode_text(LeaseMode mode);

// "edit" / "grab"; anything else "invalid_mode" "不正なlease modeです".
std::expected<LeaseMode, DomainError> parse_lease_mode(const Json& value);
// Timed when the record is no object or has no `lifetime`; "hold",
// "timed"; any other value (null too) INVALID_LEASE.
std::expected<LeaseLifetimeKind, DomainError> parse_lease_lifetime(const Json& record);
// `object_ids`: absent or null gives none; else an array of non-empty texts
// (INVALID_LEASE otherwise).
std::expected<std::vector<std::string>, DomainError> read_lease_object_ids(const Json& record);
// `resource_ids`: absent or null gives none; else an array of objects with
// non-empty text `collection` and `id`, each kept as sent.
std::expected<std::vector<Json>, DomainError> read_lease_resource_ids(const Json& record);
// Both counts; INVALID_LEASE when their sum is 0 or above kMaxLeaseTargets.
std::expected<std::pair<std::size_t, std::size_t>, DomainError> count_lease_targets(
    const Json& record);
// `expires_at`: none when absent or null, the integer (fitting int64);
// INVALID_LEASE otherwise.
std::expected<std::optional<std::int64_t>, DomainError> read_lease_expiry(const Json& record);
// The full check of a well-formed lease; every failure INVALID_LEASE.
std::expected<LeaseInfo, DomainError> read_lease(const Json& record);
// The lighter check of readers outside the lease commands: a timed lease
// needs an integer `expires_at` only; a hold lease a mode, no expiry and
// 1..128 object targets without bodies.
std::expected<LeaseLifetime, DomainError> check_lease(const Json& record);

bool lease_covers_object(const Json& record, std::string_view object_id);
// check_lease accepts the record and it is held, or timed and now < expires_at.
bool is_lease_active(const Json& record, std::int64_t now);
// read_lease accepts it, the participant's non-empty `id` holds it, the
// generation is a non-negative integer equal to the lease's, the mode
// matches and it is active at `now`.
bool lease_valid_for(const Json& record, const Json& participant, const Json& generation,
                     LeaseModeQuery mode, std::int64_t now);

std::expected<LeaseTerms, DomainError> prepare_lease_grant(const Json& participant,
                                                           std::uint64_t generation,
                                                           LeaseMode mode, HoldRequested hold,
                                                           std::size_t object_count,
                                                           std::size_t resource_count,
                                                           std::int64_t now);
// Writes leases[token] (creating `leases`) and returns a copy.
Json store_lease(Json& state, std::string_view token, const LeaseTerms& terms,
                 const Json& object_ids, const Json& resource_ids, std::int64_t now);
// FORBIDDEN "この操作は終了しています。もう一度選択してください" for a
// missing, malformed, foreign, wrong-generation or expired lease; else the
// lease with its new end (now + 5000 for a timed lease).
std::expected<LeaseInfo, DomainError> prepare_lease_renewal(const Json& lease,
                                                            const Json& participant,
                                                            const Json& generation,
                                                            std::int64_t now);
void set_lease_expiry(Json& state, std::string_view token, const LeaseInfo& renewal);
std::expected<LeaseRelease, DomainError> prepare_lease_release(const Json& lease,
                                                               const Json& participant,
                                                               const Json& generation,
                                                               std::int64_t now);
void remove_lease(Json& state, std::string_view token, const LeaseRelease& release);

// LEASE_CONFLICT "他の編集者が本文を操作しています" when another holder's
// active lease names the body (collection, id) in its `resource_ids`.
std::expected<void, DomainError> check_body_lease_conflict(const Json& state,
                                                           const Json& participant,
                                                           std::string_view collection,
                                                           std::string_view id,
                                                           std::int64_t now);

// "lease.acquire" (the stored record), "lease.renew" (the record after the
// renewal) and "lease.release" ({"released": true}). Any other type is
// "unknown_command" "未対応lease操作です". A failure may leave partial
// changes (a raised `lease_generation`); callers work on a copy.
std::expected<Json, DomainError> apply_lease_command(Json& state, const Json& participant,
                                                     std::string_view type, const Json& payload,
                                                     std::int64_t now,
                                                     const EditingServices& services);

}  // namespace corvalen::domain

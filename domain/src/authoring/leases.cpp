/*
 * Grants, renews and releases leases, which are records under `state["leases"]`, keyed by token,
 * that reserve objects or script bodies for one participant. Commands enter at
 * apply_lease_command, which hands them to acquire, renew or release. The prepare_* functions only
 * check and compute; their results go to store_lease, set_lease_expiry and remove_lease, which
 * write the map, so a prepare call must succeed first. A lease is either Timed, ending at
 * `expires_at`, or Hold, which has no end and covers objects only. Records are read at two depths:
 * read_lease checks the whole record for its holder, while check_lease checks just enough to tell
 * whether it still blocks others.
 */
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "authoring/editing_internal.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/draft_socket_removal.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/permissions.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using editing_detail::is_source_editor;
using editing_detail::participant_scene_id;
using editing_detail::visibility_copy;

constexpr const char* kInvalidLease = "占有権の状態が不正です";
constexpr const char* kLeaseEnded = "この操作は終了しています。もう一度選択してください";

DomainError invalid_lease() { return domain_error("INVALID_LEASE", kInvalidLease); }

// Subtracts from the maximum instead of adding to `now`, because signed overflow is undefined. A
// time within kTimedLeaseMs of the maximum gets the maximum itself as its end.
std::int64_t lease_end(std::int64_t now) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    return now > kMax - kTimedLeaseMs ? kMax : now + kTimedLeaseMs;
}

// An empty id counts as no id, so every caller refuses such a participant before comparing
// holders. The result is a view; prepare_lease_grant copies it into a string for the terms it
// returns.
std::optional<std::string_view> participant_id(const Json& participant) {
    auto id = as_text(member_or_null(participant, "id"));
    if (!id || id->empty()) return std::nullopt;
    return id;
}

// The end is exclusive: a Timed lease with `expires_at` 1000 is active at 999 and over at 1000. A
// Hold lease ignores the clock, so its `expires_at` must not be read as a time.
bool active(const LeaseLifetime& lifetime, std::int64_t now) {
    return lifetime.kind == LeaseLifetimeKind::Hold || now < lifetime.expires_at;
}

// The renewal and release checks: one refusal for every reason, so a caller
// learns nothing about a lease it does not hold.
std::expected<LeaseInfo, DomainError> check_held_lease(const Json& lease, const Json& participant,
                                                       const Json& generation, std::int64_t now) {
    const auto forbidden = [] { return std::unexpected(domain_error("FORBIDDEN", kLeaseEnded)); };
    auto info = read_lease(lease);
    if (!info) return forbidden();
    const auto id = participant_id(participant);
    if (!id) return forbidden();
    const auto sent = as_unsigned(generation);
    if (!sent) return forbidden();
    // Holder and generation must both match. The same participant sending the number of an earlier
    // grant is refused, so a late message cannot act on a newer lease.
    if (info->holder != *id || info->generation != *sent) return forbidden();
    // A Timed lease past its end cannot be revived by renewing it; the participant has to acquire
    // again. The old record does not stand in the way, since is_lease_active reports it as over.
    if (!active(info->lifetime, now)) return forbidden();
    return info;
}

// Whether `descendant` is `ancestor` or lies below it by the current
// `parent_id` chain (spawned objects replacing authored ones, run-time
// entries laid over them, deleted objects ending it); a cycle ends the walk.
// Each step resolves one object: a large world is never copied whole.
bool in_subtree_of(const Json& state, std::string_view ancestor, std::string_view descendant) {
    // Holds the ids already visited. For a cup on a tray on a table, asking whether the cup lies
    // below the table visits cup, tray and table, and the third comparison succeeds.
    std::unordered_set<std::string> seen;
    std::string current(descendant);
    while (true) {
        // Compared before the object is resolved, so an id is in its own subtree even when nothing
        // can be resolved under it.
        if (current == ancestor) return true;
        if (!seen.insert(current).second) return false;
        const auto object = resolve_object(state, current);
        if (!object) return false;
        const auto parent = as_text(member_or_null(*object, "parent_id"));
        // An object without a text `parent_id` is a root: the chain ends here without having met
        // `ancestor`.
        if (!parent) return false;
        current = std::string(*parent);
    }
}

// Looks both ways, because holding a parent must block its children and holding a child must block
// its parent. Two siblings under one table do not overlap with each other, though each overlaps
// with the table.
bool objects_overlap(const Json& state, std::string_view a, std::string_view b) {
    return in_subtree_of(state, a, b) || in_subtree_of(state, b, a);
}

// Checks run from cheap to costly: mode, role, shape and number of targets, then each target
// against the document and the active leases. A refused request therefore stores no lease. After
// that come the token, the generation, the terms and the record, and for a grab in a live session
// the socket removal and events.
std::expected<Json, DomainError> acquire(Json& state, const Json& participant, const Json& payload,
                                         std::int64_t now, const EditingServices& services) {
    // Runs ahead of parse_lease_mode so that a field it rejects is reported with its own error;
    // text other than "edit" or "grab" gets `invalid_mode` below.
    if (auto mode_text = required_string_field(payload, "mode"); !mode_text) {
        return std::unexpected(mode_text.error());
    }
    auto mode = parse_lease_mode(member_or_null(payload, "mode"));
    if (!mode) return std::unexpected(mode.error());
    // Editing needs the authoring right, while a grab needs only the right to change state, so a
    // participant may be able to grab objects without being able to edit them.
    if (*mode == LeaseMode::Edit) {
        if (auto ok = require_authoring_edit(participant); !ok) return std::unexpected(ok.error());
    } else {
        if (auto ok = require_state_change(participant); !ok) return std::unexpected(ok.error());
    }
    auto object_ids = read_lease_object_ids(payload);
    // The reader's INVALID_LEASE is replaced, since the bad value here came with the request and
    // not from a stored record.
    if (!object_ids) return std::unexpected(domain_error("INVALID_COMMAND", "Object IDが不正です"));
    auto resource_ids = read_lease_resource_ids(payload);
    if (!resource_ids) return std::unexpected(domain_error("INVALID_COMMAND", "編集対象が不正です"));
    const std::size_t total = object_ids->size() + resource_ids->size();
    // Objects and resources share one limit. With the 128 named in the message, 100 objects and 29
    // resources make 129 and are refused, though either list alone would pass.
    if (total < 1 || total > kMaxLeaseTargets) {
        return std::unexpected(domain_error("INVALID_COMMAND", "操作対象は1件から128件です"));
    }
    // A `participants` object in the state is what marks a live session. It decides three things
    // below: the scene test on objects, whether a Hold lease is asked for, and whether a grab
    // sends events.
    const bool live_session = member_or_null(state, "participants").is_object();

    if (!resource_ids->empty()) {
        // Already passed when the mode is Edit. For a grab that names resources it comes first, so
        // a missing authoring right is reported ahead of the refusal below.
        if (auto ok = require_authoring_edit(participant); !ok) return std::unexpected(ok.error());
        // Script bodies can be leased in Edit mode only. This stops a grab that names resources
        // before prepare_lease_grant would refuse the same mix.
        if (*mode != LeaseMode::Edit || !is_source_editor(participant)) {
            return std::unexpected(domain_error("FORBIDDEN", "本文編集には制作情報の権限が必要です"));
        }
        for (const Json& target : *resource_ids) {
            auto collection = required_string_field(target, "collection");
            if (!collection) return std::unexpected(collection.error());
            auto id = required_string_field(target, "id");
            if (!id) return std::unexpected(id.error());
            // Tested before the lookup, so a request naming another collection gets the same
            // refusal whether or not the id exists there.
            if (*collection != "lua_scripts") {
                return std::unexpected(domain_error("FORBIDDEN", "本文leaseの対象ではありません"));
            }
            const Json& body = member_or_null(
                member_or_null(member_or_null(state, "document"), *collection), *id);
            if (body.is_null()) return std::unexpected(domain_error("NOT_FOUND", "編集対象がありません"));
            if (auto ok = check_body_lease_conflict(state, participant, *collection, *id, now); !ok) {
                return std::unexpected(ok.error());
            }
            // check_body_lease_conflict skips leases held by the same participant; this loop does
            // not. A second request for a script they already hold is refused until the first
            // lease is released or runs out.
            const Json& leases = member_or_null(state, "leases");
            if (leases.is_object()) {
                for (const auto& [token, lease] : leases.items()) {
                    if (!is_lease_active(lease, now)) continue;
                    const Json& held = member_or_null(lease, "resource_ids");
                    if (!held.is_array()) continue;
                    for (const Json& element : held) {
                        if (json_equal(element, target)) {
                            return std::unexpected(
                                domain_error("LEASE_CONFLICT", "本文の編集権は取得済みです"));
                        }
                    }
                }
            }
        }
    }

    if (!object_ids->empty()) {
        for (const std::string& id : *object_ids) {
            auto object = resolve_object(state, id);
            if (!object) return std::unexpected(object.error());
            if (!services.resource_visible_to(state, "object", visibility_copy(*object), participant)) {
                return std::unexpected(domain_error("FORBIDDEN", "物体を操作できません"));
            }
            // Applies only in a live session, and is measured against the participant's own scene.
            // The refusal equals the one for an object they may not see, so the reply does not
            // tell which test failed.
            if (live_session &&
                !services.is_free_scene_object(state, id, participant_scene_id(state, participant))) {
                return std::unexpected(domain_error("FORBIDDEN", "物体を操作できません"));
            }
            // Grabbing is opt-in: if `components`, `interaction` or `grabbable` is missing, the
            // lookup ends in null and the object cannot be grabbed. Edit leases skip this test.
            if (*mode == LeaseMode::Grab &&
                !is_true(member_or_null(
                    member_or_null(member_or_null(*object, "components"), "interaction"), "grabbable"))) {
                return std::unexpected(domain_error("FORBIDDEN", "この物体は掴めません"));
            }
            const Json& leases = member_or_null(state, "leases");
            // Moves on to the next id instead of leaving the loop, because the remaining objects
            // still need their own visibility, scene and grab tests.
            if (!leases.is_object()) continue;
            for (const auto& [token, lease] : leases.items()) {
                if (!is_lease_active(lease, now)) continue;
                const Json& held = member_or_null(lease, "object_ids");
                if (!held.is_array()) continue;
                for (const Json& element : held) {
                    const auto held_id = as_text(element);
                    // Makes no exception for the holder, so a participant's own active lease on a
                    // parent also blocks a new one on its child. Ids within one request are not
                    // compared with each other, which lets a parent and its child be leased
                    // together.
                    if (held_id && objects_overlap(state, *held_id, id)) {
                        return std::unexpected(domain_error("LEASE_CONFLICT", "別の操作が進行しています"));
                    }
                }
            }
        }
    }

    const std::string token = new_prefixed_id("lease");
    // Goes into the record and has to come back with each renewal and release, where
    // check_held_lease compares it.
    const std::uint64_t generation = increment_counter(state, "lease_generation");
    // A live session asks for a Hold lease but may not get one: with any resource among the
    // targets prepare_lease_grant gives a Timed lease.
    auto terms = prepare_lease_grant(participant, generation, *mode,
                                     live_session ? HoldRequested::Yes : HoldRequested::No,
                                     object_ids->size(), resource_ids->size(), now);
    if (!terms) return std::unexpected(terms.error());
    Json object_values = Json::array();
    for (const std::string& id : *object_ids) object_values.push_back(id);
    Json resource_values = Json::array();
    for (const Json& target : *resource_ids) resource_values.push_back(target);
    Json record = store_lease(state, token, *terms, object_values, resource_values, now);

    // The lease is stored before this loop, so automations run by the event find it in the state.
    // For each object the socket goes first and the event follows. Unlike in release, a failure
    // here becomes the result of the command.
    if (*mode == LeaseMode::Grab && live_session) {
        for (const std::string& id : *object_ids) {
            if (auto ok = remove_socket(state, participant, id, now, services); !ok) {
                return std::unexpected(ok.error());
            }
            Json event = Json::object();
            event["type"] = "interaction.grabbed";
            event["object_id"] = id;
            event["payload"] = Json::object();
            event["payload"]["participant_id"] = member_or_null(participant, "id");
            event["payload"]["object_id"] = id;
            if (auto ok = services.trigger_automations(state, participant, event, now); !ok) {
                return std::unexpected(ok.error());
            }
        }
    }
    return record;
}

// Returns a copy, so renew can go on reading the lease while it changes the state. For an unknown
// token the value is null, which read_lease refuses.
Json lease_copy(const Json& state, std::string_view token) {
    return member_or_null(member_or_null(state, "leases"), token);
}

// Checks the participant's rights anew, because role, source access or visibility may have changed
// since the grant. Only `expires_at` is written, so for a Hold lease a renewal runs all the checks
// and then leaves the record as it was.
std::expected<Json, DomainError> renew(Json& state, const Json& participant, const Json& payload,
                                       std::int64_t now, const EditingServices& services) {
    auto token = required_string_field(payload, "token");
    if (!token) return std::unexpected(token.error());
    const std::string key(*token);
    const Json lease = lease_copy(state, key);
    // Comes before the checks of role and targets, so someone who is not the holder gets the
    // uniform refusal and learns nothing about the mode or targets.
    auto renewal = prepare_lease_renewal(lease, participant, member_or_null(payload, "generation"), now);
    if (!renewal) return std::unexpected(renewal.error());
    if (renewal->mode == LeaseMode::Edit) {
        if (auto ok = require_authoring_edit(participant); !ok) return std::unexpected(ok.error());
    } else {
        const auto role = as_text(member_or_null(participant, "role"));
        // Lists the roles that may renew a grab; any other role, or none at all, is refused.
        if (role != std::optional<std::string_view>("gm") && role != std::optional<std::string_view>("pl")) {
            return std::unexpected(domain_error("FORBIDDEN", "観戦者は状態変更できません"));
        }
    }
    const Json& resources = member_or_null(lease, "resource_ids");
    if (resources.is_array() && !resources.empty()) {
        for (const Json& target : resources) {
            // acquire grants resources from this collection only, so the test concerns records
            // that reached the state some other way. One such target is enough to refuse the whole
            // renewal.
            if (!target.is_object() ||
                as_text(member_or_null(target, "collection")) != std::optional<std::string_view>("lua_scripts")) {
                return std::unexpected(domain_error("FORBIDDEN", "この編集対象の機能は削除されています"));
            }
        }
        if (!is_source_editor(participant)) {
            return std::unexpected(domain_error("FORBIDDEN", "本文の編集権限が失効しています"));
        }
    }
    // Each object must still resolve and be visible; one that was deleted stops the renewal, and a
    // Timed lease then runs out at its old end. Overlap is not tested again, because this lease is
    // itself active and would count as a conflict.
    const Json& objects = member_or_null(lease, "object_ids");
    if (objects.is_array()) {
        for (const Json& element : objects) {
            const auto id = as_text(element);
            if (!id) continue;
            auto object = resolve_object(state, *id);
            if (!object) return std::unexpected(object.error());
            if (!services.resource_visible_to(state, "object", visibility_copy(*object), participant)) {
                return std::unexpected(domain_error("FORBIDDEN", "対象の操作権が失効しています"));
            }
        }
    }
    // Written after all checks, so a refused renewal keeps the expiry it had.
    set_lease_expiry(state, key, *renewal);
    return lease_copy(state, key);
}

// Takes the place of an error result: by the time an automation fails, the lease is gone and
// release still answers with success. The audience is set to the `gm` scope.
void log_automation_failure(Json& state, std::string_view object_id, const DomainError& error,
                            std::int64_t now) {
    Json entry = Json::object();
    entry["event"] = "interaction.released";
    entry["object_id"] = object_id;
    entry["code"] = error.code;
    entry["message"] = error.message;
    entry["at"] = now;
    entry["audience"] = Json::object();
    entry["audience"]["scope"] = "gm";
    append_automation_log(state, std::move(entry));
}

Json released() {
    Json result = Json::object();
    result["released"] = true;
    return result;
}

// Erases the lease first and sends the events afterwards, so automations see a state in which the
// objects are no longer held by it.
std::expected<Json, DomainError> release(Json& state, const Json& participant, const Json& payload,
                                         std::int64_t now, const EditingServices& services) {
    auto token = required_string_field(payload, "token");
    if (!token) return std::unexpected(token.error());
    const std::string key(*token);
    const Json* stored = find_member(member_or_null(state, "leases"), key);
    // An unknown token is answered like a completed release, so a client that repeats the command
    // gets the same answer twice.
    if (stored == nullptr) return released();
    // A copy is needed because remove_lease erases the stored record, while the object ids are
    // still read for the events.
    const Json lease = *stored;
    auto permission = prepare_lease_release(lease, participant, member_or_null(payload, "generation"), now);
    if (!permission) return std::unexpected(permission.error());
    remove_lease(state, key, *permission);
    // The same condition under which acquire sends `interaction.grabbed`; Edit leases and grabs
    // outside a live session end without an event.
    if (permission->lease.mode == LeaseMode::Grab && member_or_null(state, "participants").is_object()) {
        const Json& objects = member_or_null(lease, "object_ids");
        if (objects.is_array()) {
            for (const Json& element : objects) {
                Json event = Json::object();
                event["type"] = "interaction.released";
                event["object_id"] = element;
                event["payload"] = Json::object();
                event["payload"]["participant_id"] = member_or_null(participant, "id");
                event["payload"]["object_id"] = element;
                // The release stands whatever its gimmicks do: one that fails
                // leaves only its log entry. They run on a working copy that
                // is lent the world rather than given a copy of it, which on
                // a large world cost more than everything else the release
                // does and made every cache of the world start again.
                std::optional<DomainError> failure;
                {
                    session_detail::LentMembers trial(state, session_detail::LendMessages::Yes);
                    auto ok = services.trigger_automations(trial.working(), participant, event, now);
                    // A commit that fails is handled like a failed automation. Each object has its
                    // own trial, so a failure on the second object leaves what the first one
                    // committed in place.
                    if (ok) ok = trial.commit();
                    if (!ok) failure = std::move(ok.error());
                }
                if (failure) log_automation_failure(state, as_text(element).value_or(""), *failure, now);
            }
        }
    }
    return released();
}

}  // namespace

// Gives the text that parse_lease_mode reads back; the two must change together or stored records
// become unreadable.
std::string_view lease_mode_text(LeaseMode mode) { return mode == LeaseMode::Edit ? "edit" : "grab"; }

// Matches the exact text, so "Edit" or null is refused. read_lease turns this error into
// INVALID_LEASE, while check_lease passes it on unchanged.
std::expected<LeaseMode, DomainError> parse_lease_mode(const Json& value) {
    const auto text = as_text(value);
    if (text == std::optional<std::string_view>("edit")) return LeaseMode::Edit;
    if (text == std::optional<std::string_view>("grab")) return LeaseMode::Grab;
    return std::unexpected(DomainError{"invalid_mode", "不正なlease modeです"});
}

// A record without the member counts as Timed. A member that is present but null or unknown is an
// error, which is why the lookup tells missing from null.
std::expected<LeaseLifetimeKind, DomainError> parse_lease_lifetime(const Json& record) {
    const Json* lifetime = find_member(record, "lifetime");
    if (lifetime == nullptr) return LeaseLifetimeKind::Timed;
    const auto text = as_text(*lifetime);
    if (text == std::optional<std::string_view>("hold")) return LeaseLifetimeKind::Hold;
    if (text == std::optional<std::string_view>("timed")) return LeaseLifetimeKind::Timed;
    return std::unexpected(invalid_lease());
}

// A missing or null list reads as empty, while one element that is not text, or is empty, fails
// the whole list. Duplicates are kept and count towards the limit.
std::expected<std::vector<std::string>, DomainError> read_lease_object_ids(const Json& record) {
    std::vector<std::string> ids;
    const Json& value = member_or_null(record, "object_ids");
    if (value.is_null()) return ids;
    if (!value.is_array()) return std::unexpected(invalid_lease());
    // Caps only the memory set aside up front, so a huge array in a request cannot demand it all
    // at once. A list over the limit is still read to its end and refused by the caller's count.
    ids.reserve(std::min(value.size(), kMaxLeaseTargets + 1));
    for (const Json& element : value) {
        const auto id = as_text(element);
        if (!id || id->empty()) return std::unexpected(invalid_lease());
        ids.emplace_back(*id);
    }
    return ids;
}

// Follows the rules of the object list, but keeps each element whole, so members besides
// `collection` and `id` end up in the stored lease too.
std::expected<std::vector<Json>, DomainError> read_lease_resource_ids(const Json& record) {
    std::vector<Json> targets;
    const Json& value = member_or_null(record, "resource_ids");
    if (value.is_null()) return targets;
    if (!value.is_array()) return std::unexpected(invalid_lease());
    for (const Json& element : value) {
        const auto collection = as_text(member_or_null(element, "collection"));
        const auto id = as_text(member_or_null(element, "id"));
        if (!element.is_object() || !collection || collection->empty() || !id || id->empty()) {
            return std::unexpected(invalid_lease());
        }
        targets.push_back(element);
    }
    return targets;
}

// Returns objects first and resources second. A record with no target is as invalid as one above
// the limit: 0 and 0 fails, 0 and 1 passes.
std::expected<std::pair<std::size_t, std::size_t>, DomainError> count_lease_targets(
    const Json& record) {
    auto objects = read_lease_object_ids(record);
    if (!objects) return std::unexpected(objects.error());
    auto resources = read_lease_resource_ids(record);
    if (!resources) return std::unexpected(resources.error());
    const std::size_t total = objects->size() + resources->size();
    if (total == 0 || total > kMaxLeaseTargets) return std::unexpected(invalid_lease());
    return std::pair{objects->size(), resources->size()};
}

// Has three outcomes: an error for a value that is not an integer, an empty optional for missing
// or null, and the time itself. Callers must test both layers, since an empty optional is still a
// success.
std::expected<std::optional<std::int64_t>, DomainError> read_lease_expiry(const Json& record) {
    const Json& value = member_or_null(record, "expires_at");
    if (value.is_null()) return std::optional<std::int64_t>{};
    if (auto at = as_int64(value)) return std::optional<std::int64_t>{*at};
    return std::unexpected(invalid_lease());
}

// The strict reader, used wherever a holder acts on a lease. It gives a LeaseInfo only if holder,
// generation, mode, targets, lifetime and expiry are all valid and fit together.
std::expected<LeaseInfo, DomainError> read_lease(const Json& record) {
    if (!record.is_object()) return std::unexpected(invalid_lease());
    LeaseInfo info;
    const auto holder = as_text(member_or_null(record, "holder"));
    if (!holder || holder->empty()) return std::unexpected(invalid_lease());
    info.holder = std::string(*holder);
    const auto generation = as_unsigned(member_or_null(record, "generation"));
    if (!generation) return std::unexpected(invalid_lease());
    info.generation = *generation;
    auto mode = parse_lease_mode(member_or_null(record, "mode"));
    if (!mode) return std::unexpected(invalid_lease());
    info.mode = *mode;
    auto counts = count_lease_targets(record);
    if (!counts) return std::unexpected(counts.error());
    info.object_count = counts->first;
    info.resource_count = counts->second;
    auto lifetime = parse_lease_lifetime(record);
    if (!lifetime) return std::unexpected(lifetime.error());
    auto expiry = read_lease_expiry(record);
    if (!expiry) return std::unexpected(expiry.error());
    info.lifetime.kind = *lifetime;
    // A Hold lease needs at least one object, no resource and no expiry. One that carries an
    // `expires_at` of 5000 is refused, not treated as Timed.
    if (*lifetime == LeaseLifetimeKind::Hold) {
        if (info.object_count == 0 || info.resource_count != 0 || expiry->has_value()) {
            return std::unexpected(invalid_lease());
        }
    } else {
        // A Timed lease must have an end, and a grab may not cover resources, the same rule
        // prepare_lease_grant applies when it makes the terms.
        if (!expiry->has_value()) return std::unexpected(invalid_lease());
        if (info.mode == LeaseMode::Grab && info.resource_count != 0) return std::unexpected(invalid_lease());
        info.lifetime.expires_at = **expiry;
    }
    return info;
}

// The lenient reader behind is_lease_active. A Timed record needs only an integer `expires_at`, so
// one that read_lease would refuse, say for a missing holder, still blocks others until that time.
// A Hold record has no clock to end it, so its mode, empty expiry and targets are checked as well.
std::expected<LeaseLifetime, DomainError> check_lease(const Json& record) {
    if (!record.is_object()) return std::unexpected(invalid_lease());
    auto kind = parse_lease_lifetime(record);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == LeaseLifetimeKind::Timed) {
        const auto at = as_int64(member_or_null(record, "expires_at"));
        if (!at) return std::unexpected(invalid_lease());
        return LeaseLifetime{LeaseLifetimeKind::Timed, *at};
    }
    if (auto mode = parse_lease_mode(member_or_null(record, "mode")); !mode) {
        return std::unexpected(mode.error());
    }
    if (!member_or_null(record, "expires_at").is_null()) return std::unexpected(invalid_lease());
    auto counts = count_lease_targets(record);
    if (!counts) return std::unexpected(invalid_lease());
    if (counts->first == 0 || counts->second != 0) return std::unexpected(invalid_lease());
    // The 0 is only a filler: active() returns true for Hold before it looks at the time.
    return LeaseLifetime{LeaseLifetimeKind::Hold, 0};
}

// Matches the exact id only. It neither follows parents as objects_overlap does nor asks whether
// the lease is still active.
bool lease_covers_object(const Json& record, std::string_view object_id) {
    const Json& ids = member_or_null(record, "object_ids");
    if (!ids.is_array()) return false;
    return std::any_of(ids.begin(), ids.end(), [&](const Json& id) {
        return as_text(id) == std::optional<std::string_view>(object_id);
    });
}

// A record that check_lease cannot read counts as inactive, so it blocks nobody.
bool is_lease_active(const Json& record, std::int64_t now) {
    auto lifetime = check_lease(record);
    return lifetime && active(*lifetime, now);
}

// Makes the same tests as check_held_lease, but answers yes or no and also looks at the mode. A
// query value other than Edit or Grab accepts a lease of either mode.
bool lease_valid_for(const Json& record, const Json& participant, const Json& generation,
                     LeaseModeQuery mode, std::int64_t now) {
    auto info = read_lease(record);
    if (!info) return false;
    const auto id = participant_id(participant);
    if (!id) return false;
    const auto sent = as_unsigned(generation);
    if (!sent || *sent != info->generation) return false;
    if (info->holder != *id) return false;
    if (mode == LeaseModeQuery::Edit && info->mode != LeaseMode::Edit) return false;
    if (mode == LeaseModeQuery::Grab && info->mode != LeaseMode::Grab) return false;
    return active(info->lifetime, now);
}

// Picks the lifetime. With Hold requested, 2 objects and no resource give a Hold lease; 2 objects
// and 1 resource give a Timed one in Edit mode and an error in Grab mode. The upper limit on
// targets is not tested here, so callers must count first.
std::expected<LeaseTerms, DomainError> prepare_lease_grant(const Json& participant,
                                                           std::uint64_t generation,
                                                           LeaseMode mode, HoldRequested hold,
                                                           std::size_t object_count,
                                                           std::size_t resource_count,
                                                           std::int64_t now) {
    const auto id = participant_id(participant);
    if (!id) return std::unexpected(invalid_lease());
    LeaseTerms terms;
    terms.holder = std::string(*id);
    terms.generation = generation;
    terms.mode = mode;
    terms.object_count = object_count;
    terms.resource_count = resource_count;
    const LeaseLifetime timed{LeaseLifetimeKind::Timed, lease_end(now)};
    // Any resource rules out Hold, because read_lease accepts a Hold record only with objects.
    if (hold == HoldRequested::No || resource_count > 0) {
        if (mode == LeaseMode::Grab && resource_count > 0) return std::unexpected(invalid_lease());
        terms.lifetime = timed;
        return terms;
    }
    if (object_count == 0) return std::unexpected(invalid_lease());
    terms.lifetime = LeaseLifetime{LeaseLifetimeKind::Hold, 0};
    return terms;
}

// Writes the record that read_lease later has to accept, so `terms` and the two lists must
// describe the same targets. An existing entry under the token is replaced, and the caller gets a
// separate copy.
Json store_lease(Json& state, std::string_view token, const LeaseTerms& terms,
                 const Json& object_ids, const Json& resource_ids, std::int64_t now) {
    const bool hold = terms.lifetime.kind == LeaseLifetimeKind::Hold;
    // Only a Hold lease clears the drop state of its objects; a Timed lease leaves it as it is.
    if (hold && object_ids.is_array()) {
        for (const Json& id : object_ids) {
            if (const auto text = as_text(id)) clear_item_drop_state(state, *text);
        }
    }
    Json record = Json::object();
    record["token"] = token;
    record["generation"] = terms.generation;
    record["holder"] = terms.holder;
    record["object_ids"] = object_ids;
    record["resource_ids"] = resource_ids;
    record["mode"] = lease_mode_text(terms.mode);
    record["lifetime"] = hold ? "hold" : "timed";
    // Null, not 0, marks the lack of an end: both readers refuse a Hold record whose `expires_at`
    // holds a number.
    record["expires_at"] = hold ? Json() : Json(terms.lifetime.expires_at);
    record["last_update"] = now;
    Json* leases = find_member(state, "leases");
    // The first lease creates the map, and a `leases` member that is not an object is replaced by
    // an empty one.
    if (leases == nullptr || !leases->is_object()) {
        state["leases"] = Json::object();
        leases = &state["leases"];
    }
    (*leases)[std::string(token)] = record;
    return record;
}

// Computes the renewed terms without writing them. The new end counts from `now`, not from the old
// end, so renewing early does not add up: at 5000 the end becomes 5000 plus kTimedLeaseMs,
// whatever time was left.
std::expected<LeaseInfo, DomainError> prepare_lease_renewal(const Json& lease,
                                                            const Json& participant,
                                                            const Json& generation,
                                                            std::int64_t now) {
    auto info = check_held_lease(lease, participant, generation, now);
    if (!info) return info;
    if (info->lifetime.kind == LeaseLifetimeKind::Timed) info->lifetime.expires_at = lease_end(now);
    return info;
}

// Returns without a word if the lease is Hold or its record is gone, so callers cannot tell from
// it whether anything was written.
void set_lease_expiry(Json& state, std::string_view token, const LeaseInfo& renewal) {
    if (renewal.lifetime.kind != LeaseLifetimeKind::Timed) return;
    Json* leases = find_member(state, "leases");
    if (leases == nullptr) return;
    Json* record = find_member(*leases, token);
    if (record == nullptr || !record->is_object()) return;
    (*record)["expires_at"] = renewal.lifetime.expires_at;
}

// Wraps the checked lease in a LeaseRelease, the type remove_lease asks for, and keeps its mode at
// hand for release after the record is erased.
std::expected<LeaseRelease, DomainError> prepare_lease_release(const Json& lease,
                                                               const Json& participant,
                                                               const Json& generation,
                                                               std::int64_t now) {
    auto info = check_held_lease(lease, participant, generation, now);
    if (!info) return std::unexpected(info.error());
    return LeaseRelease{*info};
}

// The last parameter is never read. It is there so that a caller must hold the outcome of
// prepare_lease_release before it can erase a lease.
void remove_lease(Json& state, std::string_view token, const LeaseRelease&) {
    Json* leases = find_member(state, "leases");
    if (leases != nullptr && leases->is_object()) leases->erase(std::string(token));
}

// Looks for another participant's active lease on one body. The participant's own leases are
// skipped, so a holder is not blocked by their own lease.
std::expected<void, DomainError> check_body_lease_conflict(const Json& state,
                                                           const Json& participant,
                                                           std::string_view collection,
                                                           std::string_view id,
                                                           std::int64_t now) {
    const Json& leases = member_or_null(state, "leases");
    if (!leases.is_object()) return {};
    const Json& me = member_or_null(participant, "id");
    for (const auto& [token, lease] : leases.items()) {
        if (json_equal(member_or_null(lease, "holder"), me)) continue;
        if (!is_lease_active(lease, now)) continue;
        const Json& held = member_or_null(lease, "resource_ids");
        if (!held.is_array()) continue;
        for (const Json& element : held) {
            if (!element.is_object()) continue;
            // Compares just the two naming fields, so other members stored in the target make no
            // difference.
            if (as_text(member_or_null(element, "collection")) == std::optional<std::string_view>(collection) &&
                as_text(member_or_null(element, "id")) == std::optional<std::string_view>(id)) {
                return std::unexpected(domain_error("LEASE_CONFLICT", "他の編集者が本文を操作しています"));
            }
        }
    }
    return {};
}

// A type that matches none of the three commands is refused before anything touches the state.
std::expected<Json, DomainError> apply_lease_command(Json& state, const Json& participant,
                                                     std::string_view type, const Json& payload,
                                                     std::int64_t now,
                                                     const EditingServices& services) {
    if (type == "lease.acquire") return acquire(state, participant, payload, now, services);
    if (type == "lease.renew") return renew(state, participant, payload, now, services);
    if (type == "lease.release") return release(state, participant, payload, now, services);
    return std::unexpected(DomainError{"unknown_command", "未対応lease操作です"});
}

}  // namespace corvalen::domain

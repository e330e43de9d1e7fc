// The host record: opening, replacing its state, the shape check, write
// access and the physics input revision.

#include <array>
#include <limits>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/redaction.h"
#include "corvalen/domain/session_timers.h"
#include "corvalen/domain/voice.h"
#include "corvalen/domain/world_document_check.h"
#include "session/lent_members.h"
#include "session/packed_history.h"

namespace corvalen::domain {
namespace {

// Normalises and checks a session state before a host may hold it, then lends that state out for
// reading or writing. Opening and replacing both tidy the state first and check its shape second,
// and only a state that passes becomes the host's value. Readers share that value by reference
// count, so a writer gets a private copy whenever someone else still holds it. To keep the physics
// revision right, a caller takes a snapshot of the physics inputs before a change and hands it
// back afterwards for comparison.
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

constexpr std::array<std::string_view, 5> kIdentityMembers = {"id", "world_id", "world_version_id", "owner",
                                                               "status"};
// Each must be present as an object, though it may be empty: a missing member reads as null and is
// refused.
constexpr std::array<std::string_view, 12> kObjectMembers = {
    "participants", "characters", "channels",       "handouts",        "items",          "operations",
    "leases",       "document",   "base_document",  "runtime_objects", "runtime_spawned", "voice_channels"};
constexpr std::array<std::string_view, 2> kHistoryLists = {"messages", "audit"};
constexpr std::array<std::string_view, 2> kHistoryCounters = {"state_epoch", "state_revision"};

// The participant fields whose change alters who may simulate what.
constexpr std::array<std::string_view, 9> kParticipantPhysicsFields = {
    "role",     "capabilities", "ready",   "connected", "scene_id", "presence_generation",
    "pending_teleport", "removed", "banned"};

DomainError invalid_session(std::string message) { return domain_error("INVALID_SESSION", std::move(message)); }

enum class NormaliseCapabilities : bool { No, Yes };

// Edits the state in place. Both callers run it before check_session_shape, so these steps meet
// input whose shape nobody has checked yet.
void normalise_state(Json& state, NormaliseCapabilities capabilities) {
    reopen_session_status(state);
    if (capabilities == NormaliseCapabilities::Yes) normalize_participant_capabilities(state);
    recompute_voice_channels(state);
    redact_snapshot(state);
    // With the earliest time only receipts below the stored watermark go.
    expire_chat_receipts(state, kEarliest);
}

// Drops what was derived from the previous state: presence samples, ready reports, authorities
// with their last sequence numbers, and the caches. The rules and the state_writes and
// state_copies counters stay.
void reset_bookkeeping(BrowserHost& host) {
    host.presence_samples.clear();
    host.physics = HostPhysics{};
    host.areas = AreaStepCache{};
    host.document_index = DocumentIndex{};
    host.next_receipt_sweep_at = kEarliest;
}

}  // namespace

// Stops at the first failure and changes nothing. The cheap shape tests come first, so the
// document check runs only once "document" is known to be an object.
std::expected<void, DomainError> check_session_shape(const Json& state, const DocumentRules& rules) {
    if (!state.is_object()) return std::unexpected(invalid_session("セッション情報が不正です"));
    for (std::string_view member : kIdentityMembers) {
        if (!member_or_null(state, member).is_string()) return std::unexpected(invalid_session("セッション情報が不正です"));
    }
    for (std::string_view member : kObjectMembers) {
        if (!member_or_null(state, member).is_object()) {
            return std::unexpected(invalid_session("セッションの状態が不正です"));
        }
    }
    for (std::string_view member : kHistoryLists) {
        if (!member_or_null(state, member).is_array()) return std::unexpected(invalid_session("セッションの履歴が不正です"));
    }
    if (!session_detail::sealed_history_reads(state)) return std::unexpected(invalid_session("セッションの履歴が不正です"));
    for (std::string_view member : kHistoryCounters) {
        // Tests whether a value was read, not the value itself, so a counter of 0 passes.
        if (!as_unsigned(member_or_null(state, member))) {
            return std::unexpected(invalid_session("セッションの履歴が不正です"));
        }
    }
    if (auto checked = check_world_document(member_or_null(state, "document"), rules); !checked) return checked;
    return read_timers(state);
}

std::expected<BrowserHost, DomainError> open_browser_host(Json state, DocumentRules rules) {
    normalise_state(state, NormaliseCapabilities::Yes);
    if (auto shaped = check_session_shape(state, rules); !shaped) return std::unexpected(shaped.error());
    BrowserHost host;
    host.state = std::make_shared<Json>(std::move(state));
    session_detail::note_world_documents_replaced();
    session_detail::note_runtime_entries_replaced();
    host.next_receipt_sweep_at = kEarliest;
    host.rules = std::move(rules);
    return host;
}

// On failure the host keeps its old state, physics and caches; only the effects of
// mark_host_changed remain, because that runs before the checks.
std::expected<void, DomainError> replace_browser_host_state(BrowserHost& host, Json state) {
    mark_host_changed(host);
    normalise_state(state, NormaliseCapabilities::No);
    if (auto shaped = check_session_shape(state, host.rules); !shaped) return shaped;
    // The host still holds the old state here, so this compares old with new: both id and owner
    // must match.
    if (!json_equal(member_or_null(state, "id"), member_or_null(*host.state, "id")) ||
        !json_equal(member_or_null(state, "owner"), member_or_null(*host.state, "owner"))) {
        return std::unexpected(invalid_session("別のセッションの状態では置き換えられません"));
    }
    // A new reference: whoever holds the old value keeps it.
    host.state = std::make_shared<Json>(std::move(state));
    session_detail::note_world_documents_replaced();
    session_detail::note_runtime_entries_replaced();
    reset_bookkeeping(host);
    return {};
}

// Holding the result raises the reference count, so the host's next write goes to a copy and the
// holder's value stays as it was.
std::shared_ptr<const Json> share_host_state(const BrowserHost& host) { return host.state; }

// Call this before taking references into the state that must see the write: after a copy, earlier
// references still point into the old value. With one outside holder the count is 2, so the first
// write copies; the host is then sole owner of the new value, and later writes happen in place.
Json& writable_host_state(BrowserHost& host) {
    // Counts requests for write access, whether or not the caller then changes anything.
    ++host.state_writes;
    if (host.state.use_count() > 1) {
        ++host.state_copies;
        host.state = std::make_shared<Json>(*host.state);
    }
    // Every state the host holds was made by it as a modifiable value
    // (open, replace and the copy above): only the reference is read-only.
    return const_cast<Json&>(*host.state);
}

Json& writable_host_document(BrowserHost& host) { return session_detail::writable_document(writable_host_state(host)); }

// Operations call this before their own checks, so a refused one also clears the bake keys and
// makes the dice jobs due.
void mark_host_changed(BrowserHost& host) {
    host.lighting_bake_keys.clear();
    host.dice_jobs_due = true;
}

// Returns copies, so the result still shows the old values after the state is edited in place.
// Spawned objects count by id only: adding or removing one shows up here, editing its record does
// not.
Json snapshot_physics_inputs(const Json& state) {
    Json spawned = Json::array();
    if (const Json& records = member_or_null(state, "runtime_spawned"); records.is_object()) {
        for (const auto& [id, record] : records.items()) spawned.push_back(id);
    }
    Json participants = Json::object();
    if (const Json& records = member_or_null(state, "participants"); records.is_object()) {
        for (const auto& [id, record] : records.items()) {
            Json fields = Json::array();
            // A missing field is stored as null, which keeps every field at a fixed position and
            // makes its later appearance count as a change.
            for (std::string_view field : kParticipantPhysicsFields) fields.push_back(member_or_null(record, field));
            participants[id] = std::move(fields);
        }
    }
    return Json::object({{"acl", member_or_null(state, "resource_acl")},
                         {"animations", member_or_null(state, "animations")},
                         {"authoring", member_or_null(state, "authoring_revision")},
                         {"entities", member_or_null(state, "entity_revisions")},
                         {"epoch", member_or_null(state, "state_epoch")},
                         {"leases", member_or_null(state, "leases")},
                         {"participants", std::move(participants)},
                         {"spawned", std::move(spawned)}});
}

// The snapshot must date from before the change. However many inputs differ, the revision rises by
// one, and since it is not itself part of the snapshot, raising it does not count as a further
// change.
void bump_physics_revision_if_changed(Json& state, const Json& before) {
    if (!json_equal(snapshot_physics_inputs(state), before)) increment_counter(state, "_browser_physics_revision");
}

}  // namespace corvalen::domain

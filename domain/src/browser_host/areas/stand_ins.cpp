/*
 * Holds the session-state operations that area evaluation and the tick share. Events pass through
 * a chain of checks, run their automations and leave a record whose stored ack answers a repeat of
 * the same event. Objects are merged from the document, the spawned set and the runtime entries.
 * The remaining functions give the tick a writable state, compare physics inputs to decide on a
 * new revision, and judge whether a presence sample still fits its participant.
 */
#include "browser_host/areas/stand_ins.h"

#include <utility>

#include "corvalen/domain/areas/area_membership.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"

namespace corvalen::domain {
namespace {

// Most records `external_events` keeps.
constexpr std::size_t kMaxExternalEvents = 4096;
// Counted in bytes, not characters: 53 characters of three UTF-8 bytes each make 159 and pass, 54
// make 162 and are refused.
constexpr std::size_t kMaxExternalEventIdBytes = 160;

// The event must carry a text `id`, which is dereferenced here unchecked; apply_external_event
// verifies it before coming this far.
void record_external_event(Json& state, std::string_view identity, const Json& event, const Json& ack) {
    Json& records = writable_object_member(state, "external_events");
    const Json& epoch = member_or_null(state, "state_epoch");
    // Records from another epoch go first. Their events would be turned away as stale before the
    // duplicate lookup, so they can no longer answer a repeat.
    for (auto it = records.begin(); it != records.end();) {
        if (!json_equal(member_or_null(member_or_null(*it, "event"), "expected_epoch"), epoch)) {
            it = records.erase(it);
        } else {
            ++it;
        }
    }
    const std::string id(*as_text(member_or_null(event, "id")));
    records[id] = Json{{"ack", ack}, {"event", event}, {"identity", identity}};
    // The record with the lowest acknowledged revision is evicted: with 4097 records, one at
    // revision 12 goes before one at 13. A record without a readable revision counts as 0 and goes
    // earliest.
    while (records.size() > kMaxExternalEvents) {
        auto oldest = records.begin();
        std::uint64_t smallest = UINT64_MAX;
        for (auto it = records.begin(); it != records.end(); ++it) {
            const std::uint64_t revision = as_unsigned(member_or_null(member_or_null(*it, "ack"), "state_revision")).value_or(0);
            if (revision < smallest) {
                smallest = revision;
                oldest = it;
            }
        }
        records.erase(oldest);
    }
}

// Runs the event's automations and records it on `target`.
std::expected<Json, DomainError> run_and_record(const Json& before, Json& target, std::string_view identity,
                                                const Json& participant, const Json& event, std::int64_t now,
                                                bool refresh_targets) {
    // Automations come first, so when they fail no revision is raised and no record is written.
    // `before` and `target` may be the same object, but then `refresh_targets` is false and the
    // two are not compared.
    if (auto ran = trigger_automations(target, participant, event, now); !ran) return std::unexpected(ran.error());
    if (refresh_targets) refresh_motion_targets(before, target);
    const std::uint64_t revision = increment_counter(target, "state_revision");
    Json ack{{"event_id", member_or_null(event, "id")}, {"state_revision", revision}};
    record_external_event(target, identity, event, ack);
    return ack;
}

}  // namespace

ObjectList effective_objects(const Json& state, std::optional<std::string_view> scene) {
    ObjectList list;
    const Json& runtime = member_or_null(state, "runtime_objects");
    // Spawned objects come second, so one that shares an id with a document object replaces it in
    // the list.
    for (const Json* source : {&member_or_null(member_or_null(state, "document"), "objects"),
                               &member_or_null(state, "runtime_spawned")}) {
        if (!source->is_object()) continue;
        for (const auto& [id, object] : source->items()) {
            if (!is_free_scene_object(state, id, scene)) continue;
            Json copy = object;
            // The overlay is shallow: {"a":1,"b":2} under an entry {"b":3} becomes {"a":1,"b":3},
            // and a nested value is replaced whole, not merged.
            if (const Json& entry = member_or_null(runtime, id); entry.is_object() && copy.is_object()) {
                for (const auto& [name, value] : entry.items()) copy[name] = value;
            }
            // Tested after the overlay, so a runtime entry can mark a document object deleted or,
            // with false, lift that mark.
            if (is_true(member_or_null(copy, "deleted"))) continue;
            list.insert_or_assign(id, std::move(copy));
        }
    }
    return list;
}

std::expected<Json, DomainError> apply_external_event(Json& state, std::string_view identity, const Json& event,
                                                      std::int64_t now) {
    auto id = required_string_field(event, "id");
    if (!id) return std::unexpected(id.error());
    if (id->size() > kMaxExternalEventIdBytes) return std::unexpected(domain_error("INVALID_EVENT", "イベントIDが長すぎます"));
    if (!json_equal(member_or_null(event, "expected_epoch"), member_or_null(state, "state_epoch"))) {
        return std::unexpected(DomainError{"stale_epoch", "古いイベントです"});
    }
    const auto type = as_text(member_or_null(event, "type"));
    if (!type || (*type != "area.entered" && *type != "area.exited")) {
        return std::unexpected(domain_error("INVALID_EVENT", "サーバー空間イベントではありません"));
    }
    if (!as_text(member_or_null(state, "status")) || *as_text(member_or_null(state, "status")) != "open") {
        return std::unexpected(domain_error("FORBIDDEN", "入室準備が完了するまで操作できません"));
    }
    auto participant = find_participant(state, identity);
    if (!participant) return std::unexpected(participant.error());
    // A repeat with equal content and identity gets its first ack back without running the
    // automations again: if that ack said revision 8, it still says 8 when the state has reached
    // 12. Reusing the id for a different event or identity is an error.
    if (const Json& record = member_or_null(member_or_null(state, "external_events"), *id); !record.is_null()) {
        if (json_equal(member_or_null(record, "event"), event) && as_text(member_or_null(record, "identity")) == identity) {
            return member_or_null(record, "ack");
        }
        return std::unexpected(domain_error("OPERATION_MISMATCH", "イベントIDが再利用されています"));
    }
    // Copied out because `participant` points into `state`, which the automations are about to
    // modify or which is replaced at the end.
    const Json actor = **participant;
    if (!event_selects_automations(member_or_null(state, "document"), event)) {
        // Nothing runs: the dispatch only records its audit entry and
        // diagnostics, which cannot fail, and no participant fact that the
        // motion targets follow changes. Applied in place.
        return run_and_record(state, state, identity, actor, event, now, false);
    }
    // The automations work on a copy that replaces `state` only on success, so a failure halfway
    // leaves no partial effects. The untouched `state` also serves as the earlier version for
    // refreshing the motion targets.
    Json copy = state;
    auto ack = run_and_record(state, copy, identity, actor, event, now, true);
    if (!ack) return ack;
    state = std::move(copy);
    return ack;
}

Json& writable_host_state(BrowserHost& host) {
    // Copy on write: other holders of the pointer keep the state they have, and the host moves on
    // to its own copy. References taken from `host.state` before this call may therefore point to
    // the old one.
    if (host.state.use_count() > 1) host.state = std::make_shared<Json>(*host.state);
    return *host.state;
}

void mark_host_changed(BrowserHost& host) { host.lighting_bake_keys.clear(); }

Json snapshot_physics_inputs(const Json& state) {
    Json spawned = Json::array();
    if (const Json& s = member_or_null(state, "runtime_spawned"); s.is_object()) {
        // Ids alone are kept, so spawning or removing a body counts as a change but moving one
        // does not.
        for (const auto& [id, value] : s.items()) spawned.push_back(id);
    }
    Json participants = Json::object();
    if (const Json& p = member_or_null(state, "participants"); p.is_object()) {
        for (const auto& [id, record] : p.items()) {
            Json fields = Json::array();
            // These nine values are stored by position, null where absent. A participant member
            // outside the list, such as the lent `_stance`, never raises the physics revision.
            for (const char* name : {"role", "capabilities", "ready", "connected", "scene_id", "presence_generation",
                                     "pending_teleport", "removed", "banned"}) {
                fields.push_back(member_or_null(record, name));
            }
            participants[id] = std::move(fields);
        }
    }
    return Json{{"acl", member_or_null(state, "resource_acl")},
                {"animations", member_or_null(state, "animations")},
                {"authoring", member_or_null(state, "authoring_revision")},
                {"entities", member_or_null(state, "entity_revisions")},
                {"epoch", member_or_null(state, "state_epoch")},
                {"leases", member_or_null(state, "leases")},
                {"participants", std::move(participants)},
                {"spawned", std::move(spawned)}};
}

void bump_physics_revision_if_changed(Json& state, const Json& before) {
    // The counter is not part of the snapshot, so raising it doesn't itself register as a changed
    // input.
    if (!json_equal(snapshot_physics_inputs(state), before)) increment_counter(state, "_browser_physics_revision");
}

bool presence_sample_valid(const Json& state, std::string_view participant_id, const Json& stored) {
    const Json& p = member_or_null(member_or_null(state, "participants"), participant_id);
    if (!json_equal(member_or_null(stored, "_state_epoch"), member_or_null(state, "state_epoch"))) return false;
    if (!json_equal(member_or_null(stored, "_presence_generation"), member_or_null(p, "presence_generation"))) {
        return false;
    }
    const auto scene = participant_scene_id(state, p);
    // A sample without a scene fits only a participant without one; otherwise both must name the
    // same scene.
    if (const auto sampled = as_text(member_or_null(stored, "_scene_id"))) {
        if (scene != sampled) return false;
    } else if (scene) {
        return false;
    }
    return member_or_null(p, "pending_teleport").is_null() && !is_true(member_or_null(p, "removed")) &&
           !is_true(member_or_null(p, "banned"));
}

bool refresh_physics_authorities(HostPhysics&, const Json&, std::int64_t, const DocumentRules&) { return false; }

bool has_active_participant_with_identity(const Json& participants, std::string_view identity) {
    if (!participants.is_object()) return false;
    for (const Json& p : participants) {
        const auto id = as_text(member_or_null(p, "identity_id"));
        // A removed or banned match doesn't end the search, since a later record may hold the same
        // identity and still be active.
        if (id && *id == identity && !is_true(member_or_null(p, "removed")) && !is_true(member_or_null(p, "banned"))) {
            return true;
        }
    }
    return false;
}

}  // namespace corvalen::domain

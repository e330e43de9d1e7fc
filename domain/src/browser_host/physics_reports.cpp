// What the author's browser reports about its simulation: ready reports and
// physics updates.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "browser_host/pose_checks.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "lib/saturating.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// Fastest linear (m/s) and angular (rad/s) speeds the host accepts.
constexpr double kMaxBodySpeed = 100.0;
constexpr double kMaxBodySpin = 50.0;
// The browser's float maths may move a scale this little; anything more is
// a change the browser may not make.
constexpr double kScaleTolerance = 0.00001;

// Only these members pass from a report into the runtime object; others in the entry are ignored.
// check_entry has tested each of them, so the later at() calls find them.
constexpr std::array<std::string_view, 4> kWrittenMembers = {"transform", "velocity", "angular_velocity",
                                                              "sleeping"};

DomainError invalid_physics(std::string message) { return domain_error("invalid_physics", std::move(message)); }
DomainError invalid_value() { return invalid_physics("物理更新の値が不正です"); }

// A missing scene_id, or one that is not text, stands for the key without a scene.
SceneKey payload_scene(const Json& payload) {
    const auto scene = as_text(member_or_null(payload, "scene_id"));
    return scene ? SceneKey(std::string(*scene)) : std::nullopt;
}

using detail::finite_numbers;
using detail::kMaxWorldCoordinate;
using detail::unit_rotation;

// The object's scale as the bodies know it, when the entry is acceptable.
std::expected<const Json*, DomainError> check_entry(const PhysicsBodies& bodies, const std::string& id,
                                                    const Json& entry) {
    if (!bodies.object_ids.contains(id)) return std::unexpected(domain_error("FORBIDDEN", "物理更新の対象外です"));
    const Json& transform = member_or_null(entry, "transform");
    // Members are read with member_or_null, so a missing one arrives as null and fails its test
    // like a malformed one.
    if (!transform.is_object() || !finite_numbers(member_or_null(transform, "position"), 3, kMaxWorldCoordinate) ||
        !finite_numbers(member_or_null(transform, "scale"), 3, kMaxWorldCoordinate) ||
        !unit_rotation(member_or_null(transform, "rotation")) ||
        !finite_numbers(member_or_null(entry, "velocity"), 3, kMaxBodySpeed) ||
        !finite_numbers(member_or_null(entry, "angular_velocity"), 3, kMaxBodySpin) ||
        !member_or_null(entry, "sleeping").is_boolean()) {
        return std::unexpected(invalid_value());
    }
    const auto reduced = bodies.objects.find(id);
    const Json* scale = reduced == bodies.objects.end()
                            ? nullptr
                            : find_member(member_or_null(reduced->second, "transform"), "scale");
    // The array test on the known scale is needed because nearly_equal_number_arrays returns true
    // when either side is not an array.
    if (scale == nullptr || !scale->is_array() || !nearly_equal_number_arrays(member_or_null(transform, "scale"), *scale)) {
        return std::unexpected(invalid_value());
    }
    // Points into bodies, so it is valid only as long as they are. The caller writes this scale
    // instead of the reported one.
    return scale;
}

}  // namespace

// The sides are not alike: a is the reported value and must be positive, b is the reference that
// sets the tolerance. Only the common length is compared, and a side that is no array counts as
// equal, so callers check shape and length themselves. With b = 2 the tolerance is 0.00002, so
// 2.00001 passes and 2.00003 fails; for b = 0.5 it stays at 0.00001.
bool nearly_equal_number_arrays(const Json& a, const Json& b) {
    if (!a.is_array() || !b.is_array()) return true;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!a[i].is_number() || !b[i].is_number()) return false;
        const double x = a[i].get<double>();
        const double y = b[i].get<double>();
        // Written as a negated comparison so that NaN, for which every ordering test is false, is
        // refused; the next test does the same.
        if (!(x > 0.0)) return false;
        if (!(std::fabs(x - y) <= std::max(std::fabs(y), 1.0) * kScaleTolerance)) return false;
    }
    return true;
}

// Works in two passes: every entry is checked before the first is written, so one bad entry leaves
// the state untouched. Settling comes after the writes and can still fail, which is why
// host_physics_update may pass a copy.
std::expected<bool, DomainError> apply_physics_snapshot(const PhysicsBodies& bodies, Json& state,
                                                        const Json& objects, const DocumentRules& rules) {
    std::vector<std::pair<const std::string*, const Json*>> scales;
    std::set<std::string, std::less<>> ids;
    if (objects.is_object()) {
        for (const auto& [id, entry] : objects.items()) {
            auto scale = check_entry(bodies, id, entry);
            if (!scale) return std::unexpected(scale.error());
            scales.emplace_back(&id, *scale);
            ids.insert(id);
        }
    }
    bool changed = false;
    for (const auto& [id, scale] : scales) {
        const Json& entry = objects.at(*id);
        Json& runtime = session_detail::writable_runtime_object(state, *id);
        for (std::string_view member : kWrittenMembers) {
            Json value = entry.at(std::string(member));
            // Puts back the exact known scale, so small deviations cannot add up over many
            // updates. With a known scale of 1, a reported 1.000005 passes the check but 1 is
            // stored.
            if (member == "transform") value["scale"] = *scale;
            // Equal values are not written, so a report that repeats the present pose does not
            // count as a change.
            if (json_equal(member_or_null(runtime, member), value)) continue;
            runtime[std::string(member)] = std::move(value);
            changed = true;
        }
    }
    // Must follow the writes: settling judges each item by the position and sleeping flag just
    // stored.
    auto settled = settle_item_drops(bodies.item_drops, state, ids, rules);
    if (!settled) return std::unexpected(settled.error());
    return changed || *settled;
}

// Returns whether any authority changed, not whether the report was accepted. It only reads the
// session state; what it changes is host.physics.
std::expected<bool, DomainError> host_physics_ready(BrowserHost& host, std::string_view identity,
                                                    const Json& payload, std::int64_t now) {
    const Json& state = *host.state;
    if (auto found = find_participant(state, identity); !found) return std::unexpected(found.error());
    const Json& ready = member_or_null(payload, "ready");
    if (!ready.is_boolean()) return std::unexpected(invalid_physics("物理準備状態が不正です"));
    // Taken before host.physics is passed on for changes, so the comparison at the end covers the
    // whole call.
    const auto before = authority_generations(host.physics);
    const auto bodies = physics_bodies(host.physics, state, payload_scene(payload), now, host.rules);
    const auto revision = as_text(member_or_null(payload, "revision"));
    // A report counts only if it describes the present epoch and body revision; a missing revision
    // matches none. Failing here is no error but removes the identity's earlier report.
    const bool accepted = ready.get<bool>() && physics_eligible(state, identity, bodies->scene_id) &&
                          json_equal(member_or_null(payload, "state_epoch"), member_or_null(state, "state_epoch")) &&
                          revision == bodies->revision && physics_bodies_visible_to(*bodies, state, identity);
    if (accepted) {
        // There is one report per identity, so reporting ready for another scene replaces the
        // earlier report. The expiry time stops at the largest value instead of wrapping round.
        host.physics.ready_reports.insert_or_assign(
            std::string(identity),
            ReadyReport{bodies->revision, bodies->scene_id,
                        as_unsigned(member_or_null(state, "state_epoch")).value_or(0),
                        detail::saturating_add(now, kReadyReportLifetimeMs)});
    } else {
        host.physics.ready_reports.erase(std::string(identity));
    }
    refresh_physics_authorities(host.physics, state, now, host.rules);
    return authority_generations(host.physics) != before;
}

// Malformed input is an error, while an update from the wrong sender or an outdated one is dropped
// with false. False also means that a valid update changed nothing.
std::expected<bool, DomainError> host_physics_update(BrowserHost& host, std::string_view identity,
                                                     const Json& payload, std::int64_t now) {
    mark_host_changed(host);
    Json& state = writable_host_state(host);
    if (auto found = find_participant(state, identity); !found) return std::unexpected(found.error());
    const Json& objects = member_or_null(payload, "objects");
    // An empty object is allowed: it changes nothing but still uses up its sequence number.
    if (!objects.is_object() || objects.size() > kMaxPhysicsUpdateObjects) {
        return std::unexpected(invalid_physics("物理更新の個数が不正です"));
    }
    const auto sequence = as_unsigned(member_or_null(payload, "sequence"));
    if (!sequence || *sequence == 0) return std::unexpected(invalid_physics("物理更新の番号が不正です"));
    const auto bodies = physics_bodies(host.physics, state, payload_scene(payload), now, host.rules);
    // Comes before the lookup, because the refresh may change who holds the scene at this time.
    refresh_physics_authority(host.physics, state, *bodies, now);
    const auto held = host.physics.authorities.find(bodies->scene_id);
    if (held == host.physics.authorities.end()) return false;
    PhysicsAuthority& authority = held->second;
    // Epoch, revision, generation and sequence must all fit the current authority. After sequence
    // 7, both 7 and 5 are dropped, while 8 or 12 is accepted, so gaps are allowed.
    if (authority.identity != identity ||
        !json_equal(member_or_null(payload, "state_epoch"), member_or_null(state, "state_epoch")) ||
        as_text(member_or_null(payload, "revision")) != bodies->revision ||
        as_text(member_or_null(payload, "generation")) != authority.generation || *sequence <= authority.last_sequence) {
        return false;
    }
    // Settling dropped items can fail after the values were written; the
    // update then works on a copy so that nothing of it stays. Without a
    // fall limit nothing can fail after the checks, so no copy is needed.
    std::optional<Json> working;
    if (bodies->item_drops.fall_limit) working.emplace(state);
    Json& target = working ? *working : state;
    auto changed = apply_physics_snapshot(*bodies, target, objects, host.rules);
    if (!changed) return std::unexpected(changed.error());
    // Counted on the target, so the new revision reaches the state together with the values or not
    // at all.
    if (*changed) increment_counter(target, "state_revision");
    if (working) state = std::move(*working);
    // Recorded only after success, even if nothing changed; an update that failed may be sent
    // again under the same number.
    authority.last_sequence = *sequence;
    return *changed;
}

}  // namespace corvalen::domain

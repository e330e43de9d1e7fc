/*
 * Decides whether someone else's lease holds an object, and carries out the moves of an object
 * grabbed under a lease. A move is checked in full first: lease, role, visibility, transform and
 * speed. Only then are the object's runtime transform and the lease's last_update written, and
 * that time is what the next move's speed is measured from.
 */
#include <cmath>

#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/held_objects.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/resource_visibility.h"
#include "lib/saturating.h"
#include "session/session_internal.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// The `last_update` a move is measured from: an integer that fits 64
// signed bits, else `now` (so the move gets the shortest interval).
std::int64_t last_update_or(const Json& lease, std::int64_t now) {
    return as_int64(member_or_null(lease, "last_update")).value_or(now);
}

}  // namespace

// Adds up the squared differences over three axes, with a missing or non-numeric coordinate
// counted as 0. From (1, 2, 0) to (4, 6, 0) gives 9 + 16 = 25, a distance of 5 once the caller
// takes the root.
double move_distance_squared(const Json& payload, const Json& current_transform) {
    const Json& target = member_or_null(member_or_null(payload, "transform"), "position");
    const Json& current = member_or_null(current_transform, "position");
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double to = target.is_array() && i < target.size() ? number_or_zero(target[i]) : 0.0;
        const double from = current.is_array() && i < current.size() ? number_or_zero(current[i]) : 0.0;
        sum += (to - from) * (to - from);
    }
    return sum;
}

// A lease that is well formed, not timed out at `now` and held by someone
// other than `actor_id`.
bool live_lease_of_another(const Json& lease, const Json& actor_id, std::int64_t now) {
    if (json_equal(member_or_null(lease, "holder"), actor_id)) return false;
    auto lifetime = check_lease(lease);
    // A malformed lease blocks nobody, in keeping with expire_leases, which removes it.
    if (!lifetime) return false;
    return lifetime->kind != LeaseLifetimeKind::Timed || lifetime->expires_at > now;
}

bool object_held_by_other(const Json& state, const Json& actor, std::int64_t now, std::string_view target_id) {
    const Json& leases = member_or_null(state, "leases");
    if (!leases.is_object()) return false;
    const Json& actor_id = member_or_null(actor, "id");
    for (const auto& [key, lease] : leases.items()) {
        if (!live_lease_of_another(lease, actor_id, now)) continue;
        const Json& held = member_or_null(lease, "object_ids");
        if (!held.is_array()) continue;
        for (const Json& element : held) {
            const auto held_id = as_text(element);
            if (!held_id) continue;
            // The test is made both ways round, so a lease on a part also blocks the whole it lies
            // in, and a lease on the whole blocks its parts.
            if (object_within(state, *held_id, target_id) || object_within(state, target_id, *held_id)) return true;
        }
    }
    return false;
}

// Returns the object's id after a move. Nothing is written before the last check has passed, so a
// refused move leaves the state as it was.
std::expected<Json, DomainError> apply_grab_move(Json& state, const Json& actor, const Json& payload,
                                                 std::int64_t now) {
    auto object_id_view = required_string_field(payload, "object_id");
    if (!object_id_view) return std::unexpected(object_id_view.error());
    auto token_view = required_string_field(payload, "token");
    if (!token_view) return std::unexpected(token_view.error());
    const std::string object_id(*object_id_view);
    const std::string token(*token_view);

    const Json& lease = member_or_null(member_or_null(state, "leases"), token);
    // The token alone is not enough: the lease must also fit the actor, the generation sent, the
    // grab mode and the time, and it must cover this very object.
    if (!lease_valid_for(lease, actor, member_or_null(payload, "generation"), LeaseModeQuery::Grab, now) ||
        !lease_covers_object(lease, object_id)) {
        return std::unexpected(domain_error("FORBIDDEN", "保持権限が失効しています"));
    }
    if (!is_gm_or_player(actor)) return std::unexpected(domain_error("FORBIDDEN", "観戦者は状態変更できません"));
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(object.error());
    const auto scene = participant_scene_id(state, actor);
    const bool grabbable = is_true(member_or_null(member_or_null(member_or_null(*object, "components"), "interaction"),
                                                  "grabbable"));
    // A valid lease does not settle this, since the object may have been hidden, moved out of the
    // free scene objects or made ungrabbable after the grab began.
    if (!resource_visible_to(state, "object", visibility_copy(*object), actor) ||
        !is_free_scene_object(state, object_id, scene) || !grabbable) {
        return std::unexpected(domain_error("FORBIDDEN", "対象の操作権が失効しています"));
    }
    const Json& transform = member_or_null(payload, "transform");
    if (auto valid = session_detail::session_document_rules().validate_transform(transform); !valid) {
        return std::unexpected(invalid_transform_error(std::move(valid.error())));
    }
    const Json* runtime_transform =
        find_member(member_or_null(member_or_null(state, "runtime_objects"), object_id), "transform");
    // The move starts from where the object is now, so the runtime transform goes before the one
    // on the resolved object.
    const Json& current = runtime_transform != nullptr ? *runtime_transform : member_or_null(*object, "transform");

    const double distance = std::sqrt(move_distance_squared(payload, current));
    std::int64_t elapsed = detail::saturating_sub(now, last_update_or(lease, now));
    // A first move without last_update has an elapsed time of 0, and a clock that went back gives
    // a negative one; both are raised to the minimum. The subtraction saturates, so extreme stored
    // times can't overflow.
    if (elapsed <= kGrabMoveMinIntervalMs) elapsed = kGrabMoveMinIntervalMs;
    // Milliseconds become seconds before the speed applies: 500 ms allow half of
    // kGrabMoveUnitsPerSecond, plus the fixed slack.
    const double allowed = static_cast<double>(elapsed) / 1000.0 * kGrabMoveUnitsPerSecond + kGrabMoveSlack;
    // Written so that a distance that is not a number is refused too.
    if (!(distance <= allowed)) {
        return std::unexpected(domain_error("MOVE_LIMIT", "物体の移動速度が上限を超えています"));
    }

    Json& runtime = session_detail::writable_runtime_object(state, object_id);
    runtime["transform"] = transform;
    // Starts the next interval. Without this, each move would be measured from an ever older time
    // and be allowed an ever longer distance.
    state["leases"][token]["last_update"] = now;
    bump_entity_revisions(state, "object", object_id);
    Json result = Json::object();
    result["object_id"] = object_id;
    return result;
}

}  // namespace corvalen::domain

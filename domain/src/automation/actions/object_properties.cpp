/*
 * Changes an object's transform, at once or over time, and its visibility, physics, collision and
 * material. Both transform actions first go through begin_transform, which ends whatever else was
 * moving or holding the object. The component actions share set_component, which edits a copy of
 * the resolved components, checks the result and stores it as an override. Each successful action
 * bumps the object's revision after its write.
 */
#include <string>

#include "corvalen/domain/asset_use.h"
#include "lib/saturating.h"
#include "actions_internal.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/validation/component_rules.h"

namespace corvalen::domain::actions {
namespace {

// 24 hours: 24 * 60 * 60 * 1000 ms.
constexpr std::uint64_t kMaxAnimationMs = 86'400'000;

// The steps both transform actions begin with: the target, its transform
// checked, then its leases, animations and drop state cleared.
std::expected<std::string, DomainError> begin_transform(ActionCall& call) {
    auto target = required_string_field(call.action, "target_object_id");
    if (!target) return std::unexpected(target.error());
    // Checked before anything is released, so a bad transform does not cost the object its leases
    // or running animations.
    if (auto checked = call.rules.validate_transform(member_or_null(call.action, "transform")); !checked) {
        return std::unexpected(invalid_transform_error(checked.error()));
    }
    std::string id(*target);
    release_object_leases_and_animations(call.state, id);
    clear_item_drop_state(call.state, id);
    return id;
}

// Writes the missing scene as an explicit null, so the key is present in each animation.
Json scene_or_null(const std::optional<std::string>& scene) { return scene ? Json(*scene) : Json(); }

enum class Component { Visible, Physics, Collision, Material };

ActionResult set_component(ActionCall& call, Component which) {
    auto target = required_string_field(call.action, "target_object_id");
    if (!target) return std::unexpected(target.error());
    auto object = resolve_object(call.state, *target);
    if (!object) return std::unexpected(object.error());
    // Starts from the components in force, authored or overridden, because the override stored
    // below holds the complete set and not just the changed part.
    Json components = member_or_null(*object, "components");
    if (!components.is_object()) components = Json::object();
    switch (which) {
    case Component::Visible: {
        const Json& visible = member_or_null(call.action, "visible");
        // Changes one key, so the rest of "visibility", such as its audience, survives. A value
        // that is no boolean hides the object.
        writable_object_member(components, "visibility")["render_enabled"] = visible.is_boolean() && visible.get<bool>();
        break;
    }
    case Component::Physics:
        // Replaces the component as a whole: keys missing from the action are not filled in from
        // the old one, and an action without "physics" stores null.
        components["physics"] = member_or_null(call.action, "physics");
        break;
    case Component::Collision:
        components["collision"] = member_or_null(call.action, "collision");
        break;
    case Component::Material:
        // Checked against the asset sources held in the state, before the material enters the
        // copy.
        if (auto assets = check_depth_background_asset(member_or_null(call.state, "_asset_use_sources"),
                                                       member_or_null(call.action, "material"));
            !assets) {
            return std::unexpected(assets.error());
        }
        components["material"] = member_or_null(call.action, "material");
        break;
    }
    // The rules see the object's kind and the full set, so a change that is fine alone can still
    // fail next to the other components. Nothing has been written at this point.
    if (auto checked = validation::validate_component_rules(member_or_null(*object, "kind"), components); !checked) {
        return std::unexpected(domain_error("INVALID_COMPONENT", checked.error().message));
    }
    const std::string id(*target);
    override_of(call.state, id)["components"] = std::move(components);
    // New physics or collision ends the item drop state; visibility and material leave it alone.
    if (which == Component::Physics || which == Component::Collision) clear_item_drop_state(call.state, id);
    bump_entity_revisions(call.state, "object", id);
    return {};
}

}  // namespace

ActionResult set_object_transform(ActionCall& call) {
    auto id = begin_transform(call);
    if (!id) return std::unexpected(id.error());
    override_of(call.state, *id)["transform"] = member_or_null(call.action, "transform");
    bump_entity_revisions(call.state, "object", *id);
    return {};
}

ActionResult animate_object_transform(ActionCall& call) {
    auto id = begin_transform(call);
    if (!id) return std::unexpected(id.error());
    // A missing, negative or non-integer duration is refused together with 0 and anything above
    // 86,400,000.
    const auto duration = as_unsigned(member_or_null(call.action, "duration_ms"));
    if (!duration || *duration < 1 || *duration > kMaxAnimationMs) {
        return std::unexpected(domain_error("INVALID_DURATION", "animation durationは1msから24時間です"));
    }
    const std::string animation_id = new_prefixed_id("animation");
    // Resolved after begin_transform, so "from" is the pose left once earlier animations were
    // released.
    auto object = resolve_object(call.state, *id);
    if (!object) return std::unexpected(object.error());

    // Returns an owned string, with the fallback used when the key is missing or not text.
    const auto text_or = [&](std::string_view key, std::string_view fallback) {
        return std::string(as_text(member_or_null(call.action, key)).value_or(fallback));
    };
    // The limit above keeps the value far inside the signed range, so the cast cannot change it.
    const std::int64_t d = static_cast<std::int64_t>(*duration);
    Json animation = Json::object();
    animation["id"] = animation_id;
    animation["kind"] = "transform";
    animation["target_object_id"] = *id;
    animation["from"] = member_or_null(*object, "transform");
    animation["to"] = member_or_null(call.action, "transform");
    animation["duration_ms"] = *duration;
    animation["remaining_ms"] = *duration;
    animation["started_at"] = call.now;
    // Started at 1,000 with a duration of 500, the animation is due at 1,500. The sum saturates
    // instead of overflowing for a very large time.
    animation["due_at"] = detail::saturating_add(call.now, d);
    animation["epoch"] = member_or_null(call.state, "state_epoch");
    animation["scope"] = text_or("scope", "session");
    animation["scene_id"] = scene_or_null(call.scene_scope);
    animation["easing"] = text_or("easing", "linear");
    // Taken from the object when the animation starts, so a later change of its audience does not
    // reach this entry.
    animation["audience"] =
        member_or_null(member_or_null(member_or_null(*object, "components"), "visibility"), "audience");
    animation["actor"] = member_or_null(call.actor, "identity_id");
    animation["context_scene_id"] = scene_or_null(call.context_scene);
    // Just the animation is stored here; the object's own transform is not set to "to" by this
    // action.
    writable_object_member(call.state, "animations")[animation_id] = std::move(animation);
    bump_entity_revisions(call.state, "object", *id);
    return {};
}

ActionResult set_object_visible(ActionCall& call) { return set_component(call, Component::Visible); }
ActionResult set_object_physics(ActionCall& call) { return set_component(call, Component::Physics); }
ActionResult set_object_collision(ActionCall& call) { return set_component(call, Component::Collision); }
ActionResult set_object_material(ActionCall& call) { return set_component(call, Component::Material); }

}  // namespace corvalen::domain::actions

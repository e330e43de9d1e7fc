/*
 * Creates, deletes and moves objects. A spawned object is stored whole in "runtime_spawned", while
 * deleting and moving write into the object's "runtime_objects" entry and leave the authored
 * document alone. The hierarchy exists as a "parent_id" on each object, so attach and detach are
 * one move with different parents, guarded by a walk up the parents. The root itself can be
 * neither moved nor deleted.
 */
#include <set>
#include <string>

#include "actions_internal.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/objects.h"

namespace corvalen::domain::actions {
namespace {

// Spawned and authored objects together stay below this.
constexpr std::size_t kMaxSessionObjects = 10000;

// A missing or malformed collection counts as empty.
std::size_t object_count(const Json& value) { return value.is_object() ? value.size() : 0; }

const Json& document_of(const Json& state) { return member_or_null(state, "document"); }

bool is_root(const Json& state, std::string_view id) {
    return as_text(member_or_null(document_of(state), "root_object_id")) == std::optional<std::string_view>(id);
}

// Walks up from the new parent: reaching the root allows the move, meeting
// the target or an id seen before is a cycle.
ActionResult check_no_cycle(const Json& state, std::string_view target, std::string current) {
    // The visited ids end the walk even when the stored parents already form a loop that does not
    // contain the target.
    std::set<std::string, std::less<>> visited;
    while (true) {
        if (is_root(state, current)) return {};
        // To move A under C when C hangs on B and B on A, the walk goes C, B, A and stops at the
        // target. Using an object as its own parent fails on the first step.
        if (current == target || !visited.insert(current).second) {
            return std::unexpected(domain_error("INVALID_HIERARCHY", "階層が循環します"));
        }
        auto object = resolve_object(state, current);
        if (!object) return std::unexpected(object.error());
        auto parent = as_text(member_or_null(*object, "parent_id"));
        // A chain that ends without reaching the root is accepted as well.
        if (!parent) return {};
        // The parent's text belongs to the object resolved in this round, so it is copied before
        // that object goes away.
        current = std::string(*parent);
    }
}

ActionResult move_object(ActionCall& call, bool to_root) {
    auto target = required_string_field(call.action, "target_object_id");
    if (!target) return std::unexpected(target.error());
    if (auto found = resolve_object(call.state, *target); !found) return std::unexpected(found.error());
    if (is_root(call.state, *target)) return std::unexpected(domain_error("FORBIDDEN", "rootは移動できません"));
    // Detaching means moving under the document root; a "parent_id" in the action is not read
    // then.
    auto parent = to_root ? required_string_field(document_of(call.state), "root_object_id")
                          : required_string_field(call.action, "parent_id");
    if (!parent) return std::unexpected(parent.error());
    if (auto found = resolve_object(call.state, *parent); !found) return std::unexpected(found.error());
    if (auto walk = check_no_cycle(call.state, *target, std::string(*parent)); !walk) return walk;

    // Both ids are views, and a detach reads its parent id from the state itself. They are copied
    // before the first write could invalidate them.
    const std::string id(*target);
    const std::string parent_id(*parent);
    release_object_leases_and_animations(call.state, id);
    override_of(call.state, id)["parent_id"] = parent_id;
    clear_item_drop_state(call.state, id);
    bump_entity_revisions(call.state, "object", id);
    return {};
}

}  // namespace

ActionResult spawn_object(ActionCall& call) {
    const Json& state = call.state;
    // The new object is not yet counted: 9,990 authored and 9 spawned objects let one more in,
    // which makes 10,000, and the next is refused. Despawning sets a flag and does not take the
    // entry out of "runtime_spawned", so it frees no place here.
    if (object_count(member_or_null(state, "runtime_spawned")) + object_count(member_or_null(document_of(state), "objects")) >=
        kMaxSessionObjects) {
        return std::unexpected(domain_error("LIMIT_EXCEEDED", "Object上限です"));
    }
    if (auto parent = as_text(member_or_null(call.action, "parent_id"))) {
        if (auto found = resolve_object(state, *parent); !found) return std::unexpected(found.error());
    }
    auto template_id = required_string_field(call.action, "template_object_id");
    if (!template_id) return std::unexpected(template_id.error());
    // Copies the resolved state of this one object. Objects hanging on the template keep their
    // parent and are not spawned along with it.
    auto spawned = resolve_object(state, *template_id);
    if (!spawned) return std::unexpected(spawned.error());

    // No cycle walk follows, because no object can have this fresh id as its parent yet.
    const std::string id = new_prefixed_id("object");
    (*spawned)["id"] = id;
    if (const Json* parent = find_member(call.action, "parent_id")) {
        (*spawned)["parent_id"] = *parent;
    } else {
        (*spawned)["parent_id"] = member_or_null(document_of(state), "root_object_id");
    }
    // Without a transform in the action the copy keeps the template's.
    if (const Json* transform = find_member(call.action, "transform")) {
        if (auto checked = call.rules.validate_transform(*transform); !checked) {
            return std::unexpected(invalid_transform_error(checked.error()));
        }
        (*spawned)["transform"] = *transform;
    }
    writable_object_member(call.state, "runtime_spawned")[id] = std::move(*spawned);
    clear_item_drop_state(call.state, id);

    Json event = Json::object();
    event["type"] = "custom.object_spawned";
    event["object_id"] = id;
    event["payload"] = Json::object({{"object_id", id}});
    call.events.push_back(std::move(event));
    return {};
}

ActionResult despawn_object(ActionCall& call) {
    auto target = required_string_field(call.action, "target_object_id");
    if (!target) return std::unexpected(target.error());
    if (auto found = resolve_object(call.state, *target); !found) return std::unexpected(found.error());
    if (is_root(call.state, *target)) return std::unexpected(domain_error("FORBIDDEN", "rootは削除できません"));
    const std::string id(*target);
    release_object_leases_and_animations(call.state, id);
    // The object's data stays where it is, and deletion is a mark in its override.
    override_of(call.state, id)["deleted"] = true;
    bump_entity_revisions(call.state, "object", id);
    return {};
}

ActionResult attach_object(ActionCall& call) { return move_object(call, false); }
ActionResult detach_object(ActionCall& call) { return move_object(call, true); }

}  // namespace corvalen::domain::actions

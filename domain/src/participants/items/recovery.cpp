/*
 * Lets a GM recover an item: reset_item returns it to its initial placement, collect_item puts it
 * among the GM's own stored items. Each checks the shape of the item state and then runs its body
 * under all_or_nothing, because the bodies start writing before their last check. Both first clear
 * the out-of-bounds mark on an item that is not stored, then check the whole subtree and release
 * leases on its ancestors while the old parent links still stand. Initial values come from the
 * base document when it has objects, with the overrides of the initial scene ahead of the plain
 * object fields.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/audit.h"
#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/item_rules.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/participant_scene.h"
#include "participants/items/items_internal.h"

namespace corvalen::domain {
namespace {

using item_detail::runtime_entry;

using Scene = std::optional<std::string_view>;

// The view points into the string passed in, which has to outlive it.
Scene as_scene(const std::optional<std::string>& scene) {
    return scene ? Scene(*scene) : std::nullopt;
}


// A GM acts; its id is read first.
std::expected<ItemActor, DomainError> gm_actor(const Json& participant) {
    auto actor = read_item_actor(participant);
    if (!actor) return actor;
    if (actor->role != RoleCode::Gm) return std::unexpected(item_refusal(ItemRefusal::GmRequired));
    return actor;
}

// A descendant whose initial parent lies inside the item, put back under it.
struct InnerPlacement {
    std::string id;
    std::string parent_id;
    Json transform;
};

// Runs in three stages: checks, then all placements worked out from the initial document, then the
// writes. An error may come after the first write, so the caller must be able to roll back.
std::expected<Json, DomainError> reset_checked(Json& state, const Json& participant, std::string_view object_id,
                                               std::int64_t now, const DocumentRules& rules) {
    const Json& initial_ref = initial_document(state);
    auto owner = item_owner_id(member_or_null(member_or_null(state, "items"), object_id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    // An owner is what tells a stored item from a loose one here, and it decides whether a record
    // is erased later.
    const WasStored was_stored = owner->has_value() ? WasStored::Yes : WasStored::No;
    auto actor = gm_actor(participant);
    if (!actor) return std::unexpected(std::move(actor.error()));
    if (auto location = check_recoverable_item(state, object_id); !location) {
        return std::unexpected(std::move(location.error()));
    }
    // The record of a spawned object exists only at run time, so there is no initial placement to
    // return to, even if the initial document uses the same id.
    if (!member_or_null(member_or_null(initial_ref, "objects"), object_id).is_object() ||
        find_member(member_or_null(state, "runtime_spawned"), object_id) != nullptr) {
        return std::unexpected(domain_error("FORBIDDEN", "このアイテムには初期配置がありません"));
    }
    // The writes below touch only the item members (items.h), never the
    // document or base_document this refers to.
    const Json& initial = initial_ref;

    // The first write. It comes before the subtree check so that the objects are resolved without
    // the parked item's deleted flag.
    clear_out_of_bounds(state, object_id);
    auto ids = check_item_subtree(state, object_id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    const std::optional<std::string> scene = initial_scene_of(initial, object_id);
    // The scene id was read from the initial document, but the preset has to exist in the current
    // one.
    if (scene && !scene_preset_exists(state, *scene)) {
        return std::unexpected(domain_error("FORBIDDEN", "初期配置のシーンがありません"));
    }
    auto root_field = required_string_field(member_or_null(state, "document"), "root_object_id");
    if (!root_field) return std::unexpected(std::move(root_field.error()));
    const std::string root(*root_field);

    std::string parent = root;
    const Json initial_parent = initial_object_field(initial, as_scene(scene), object_id, "parent_id");
    if (const auto candidate = as_text(initial_parent)) {
        // The initial parent is taken only if it lies outside the item, since a parent inside it
        // would close a loop, and only if it is a free object of that scene. Otherwise the item
        // goes under the root.
        if (!ids->contains(*candidate) && is_free_scene_object(state, *candidate, as_scene(scene))) {
            parent = std::string(*candidate);
        }
    }
    auto initial_world = initial_world_matrix(initial, as_scene(scene), object_id, rules);
    if (!initial_world) return std::unexpected(std::move(initial_world.error()));
    auto parent_world = compute_object_world_matrix(state, parent, 0, rules);
    if (!parent_world) return std::unexpected(std::move(parent_world.error()));
    // The initial world position is kept whichever parent was chosen. With translations only, an
    // item at x = 2 under a parent at x = 10 belongs at 12; if it falls back to a root at x = 0,
    // the local x written is 12.
    auto local = runtime_core::checked_local_transform_from_world(*parent_world, *initial_world);
    if (!local) return std::unexpected(invalid_transform_error(std::move(local.error().message)));

    std::vector<InnerPlacement> inner;
    for (const std::string& id : *ids) {
        if (id == object_id) continue;
        // A part unknown to the initial document, such as one spawned later, keeps its current
        // parent and transform and only takes the scene.
        if (!member_or_null(member_or_null(initial, "objects"), id).is_object()) continue;
        const Json parent_of = initial_object_field(initial, as_scene(scene), id, "parent_id");
        const auto inner_parent = as_text(parent_of);
        // A part that initially stood outside this item stays where it now is within it, instead
        // of being sent back there.
        if (!inner_parent || !ids->contains(*inner_parent)) continue;
        inner.push_back({id, std::string(*inner_parent), initial_object_field(initial, as_scene(scene), id, "transform")});
    }

    // Has to run before parent_id is rewritten below, because the ancestors are found through the
    // current links.
    release_ancestor_leases(state, object_id);
    discard_item_record(state, object_id, *ids, was_stored);
    // Written to the runtime entry, which field reads consult first, so it overrides the scene of
    // the other layers. Null stands for no scene.
    for (const std::string& id : *ids) runtime_entry(state, id)["scene_id"] = text_or_null(scene);
    for (InnerPlacement& placement : inner) {
        Json& entry = runtime_entry(state, placement.id);
        entry["parent_id"] = std::move(placement.parent_id);
        entry["transform"] = std::move(placement.transform);
    }
    Json& top = runtime_entry(state, object_id);
    top["parent_id"] = parent;
    top["transform"] = runtime_core::write_transform(*local);
    // Judged on the finished placement. A refusal here relies on reset_item to undo the writes
    // above.
    if (auto soundproof = check_soundproof_audience(state, rules); !soundproof) {
        return std::unexpected(std::move(soundproof.error()));
    }
    Json result = Json::object({{"object_id", std::string(object_id)}, {"scene_id", text_or_null(scene)}});
    append_audit(state, participant, "item.reset", result, now);
    return result;
}

std::expected<Json, DomainError> collect_checked(Json& state, const Json& participant, std::string_view object_id,
                                                 std::int64_t now, const DocumentRules& rules) {
    auto actor = gm_actor(participant);
    if (!actor) return std::unexpected(std::move(actor.error()));
    auto location = check_recoverable_item(state, object_id);
    if (!location) return std::unexpected(std::move(location.error()));
    const Json result = Json::object({{"object_id", std::string(object_id)}});
    // A stored item stays stored and only changes hands; its transform, scene and leases are not
    // touched.
    if (*location == ItemLocation::Stored) {
        Json& record = writable_object_member(state, "items")[std::string(object_id)];
        // If the GM already owns the item, nothing is written and no audit entry is added, yet the
        // call succeeds with the same result.
        if (as_text(member_or_null(record, "owner_participant_id")) != std::optional<std::string_view>(actor->id)) {
            record["owner_participant_id"] = actor->id;
            append_audit(state, participant, "item.collect", result, now);
        }
        return result;
    }
    clear_out_of_bounds(state, object_id);
    // Resolved after the mark is cleared, so the object placed in the request no longer carries
    // the parked state.
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(std::move(object.error()));
    auto ids = check_item_subtree(state, object_id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    auto world = compute_object_world_matrix(state, object_id, 0, rules);
    if (!world) return std::unexpected(std::move(world.error()));
    // With no parent given, this turns the world matrix itself into a transform, which is what the
    // record keeps.
    auto world_transform = runtime_core::checked_local_transform_from_world(std::nullopt, *world);
    if (!world_transform) return std::unexpected(invalid_transform_error(std::move(world_transform.error().message)));
    // Read while the item still hangs in the tree, since the scene may come from an ancestor.
    const std::optional<std::string> scene = inherited_scene_id(state, object_id);
    release_ancestor_leases(state, object_id);

    StoredItemRequest request;
    request.audit_kind = "item.collect";
    request.owner_id = actor->id;
    request.object = std::move(*object);
    request.subtree = std::move(*ids);
    request.world = *world;
    request.world_transform = *world_transform;
    request.scene_id = scene;
    return write_stored_item(state, participant, object_id, now, request, rules);
}

}  // namespace

std::expected<Json, DomainError> reset_item(Json& state, const Json& participant, std::string_view object_id,
                                            std::int64_t now, const DocumentRules& rules) {
    if (auto shape = item_detail::check_item_state_shape(state); !shape) return std::unexpected(shape.error());
    return item_detail::all_or_nothing(state, [&] { return reset_checked(state, participant, object_id, now, rules); });
}

std::expected<Json, DomainError> collect_item(Json& state, const Json& participant, std::string_view object_id,
                                              std::int64_t now, const DocumentRules& rules) {
    if (auto shape = item_detail::check_item_state_shape(state); !shape) return std::unexpected(shape.error());
    return item_detail::all_or_nothing(state,
                                       [&] { return collect_checked(state, participant, object_id, now, rules); });
}

// A stored item passes on its record alone, so it can be recovered even if its components no
// longer mark it storable. Loose and parked items need the mark.
std::expected<ItemLocation, DomainError> check_recoverable_item(const Json& state, std::string_view object_id) {
    const auto location = item_location(state, object_id);
    if (!location) return std::unexpected(domain_error("NOT_FOUND", "回収できるアイテムがありません"));
    if (*location == ItemLocation::Stored) return *location;
    const auto components = current_object_field(state, object_id, "components");
    if (!components || !item_detail::marked_storable(*components)) {
        return std::unexpected(domain_error("FORBIDDEN", "収納可能なアイテムを選んでください"));
    }
    return *location;
}

// Returns the item's ids only if each one resolves, carries no recovery flag and belongs to no
// other item. One bad descendant refuses the whole item.
std::expected<IdSet, DomainError> check_item_subtree(const Json& state, std::string_view object_id) {
    const IdSet ids =
        collect_subtree_ids(item_detail::parent_document(state, item_detail::RuntimeParents::No), object_id);
    const auto root = as_text(member_or_null(member_or_null(state, "document"), "root_object_id"));
    const Json& own_ids = member_or_null(member_or_null(member_or_null(state, "items"), object_id), "object_ids");
    // Without a record of its own the item lists nothing, so any part that belongs to a stored
    // item is then refused.
    const auto listed_here = [&](std::string_view id) {
        if (!own_ids.is_array()) return false;
        for (const Json& element : own_ids) {
            if (as_text(element) == std::optional<std::string_view>(id)) return true;
        }
        return false;
    };
    for (const std::string& id : ids) {
        auto object = resolve_object(state, id);
        if (!object) return std::unexpected(std::move(object.error()));
        if (object_recovery_flags(*object, root && *root == id).any()) {
            return std::unexpected(domain_error("FORBIDDEN", "開始地点やキャラクターは回収できません"));
        }
        // Belonging to an item is fine when this item's own record says so. If the record of bag
        // lists bag and coin, coin passes, while a gem listed only by another record is refused.
        if (is_item_object(state, id) && !listed_here(id)) {
            return std::unexpected(domain_error("FORBIDDEN", "別の収納中のアイテムを含んでいます"));
        }
    }
    return ids;
}

// A base document without an objects section is passed over, and the current document then serves
// as the initial one. The result refers into the state.
const Json& initial_document(const Json& state) {
    const Json& base = member_or_null(state, "base_document");
    if (base.is_object() && member_or_null(base, "objects").is_object()) return base;
    return member_or_null(state, "document");
}

// Returns a copy, and null when neither layer has the field, so callers test the type of the value
// and not its presence.
Json initial_object_field(const Json& initial, std::optional<std::string_view> scene, std::string_view object_id,
                          std::string_view key) {
    if (scene) {
        const Json& overrides = member_or_null(
            member_or_null(member_or_null(member_or_null(initial, "scene_presets"), *scene), "object_overrides"),
            object_id);
        // Overrides work field by field: one that holds only a transform leaves parent_id to be
        // read from the object itself.
        if (const Json* value = find_member(overrides, key)) return *value;
    }
    if (const Json* value = find_member(member_or_null(member_or_null(initial, "objects"), object_id), key)) {
        return *value;
    }
    return Json();
}

// The nearest text scene_id on the way up wins. Scene overrides are not consulted, because which
// overrides apply depends on the scene being looked for.
std::optional<std::string> initial_scene_of(const Json& initial, std::string_view object_id) {
    const Json& objects = member_or_null(initial, "objects");
    std::set<std::string, std::less<>> visited;
    for (std::string current(object_id); visited.insert(current).second;) {
        const Json& object = member_or_null(objects, current);
        if (const auto scene = as_text(member_or_null(object, "scene_id"))) return std::string(*scene);
        const auto parent = as_text(member_or_null(object, "parent_id"));
        if (!parent) return std::nullopt;
        current = std::string(*parent);
    }
    // Reached only when the parents form a loop, which counts as having no scene.
    return std::nullopt;
}

std::expected<Matrix4, DomainError> initial_world_matrix(const Json& initial, std::optional<std::string_view> scene,
                                                         std::string_view object_id, const DocumentRules& rules) {
    Matrix4 world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::set<std::string, std::less<>> visited;
    for (std::string current(object_id);;) {
        // Unlike the scene lookup, a loop is an error here, since no world position can be worked
        // out from it.
        if (!visited.insert(current).second) {
            return std::unexpected(domain_error("FORBIDDEN", "初期配置の親子関係が不正です"));
        }
        auto local = matrix_from_transform_value(initial_object_field(initial, scene, current, "transform"), rules);
        if (!local) return std::unexpected(std::move(local.error()));
        // The parent's matrix goes on the left, as the walk runs upwards: the item's local L
        // becomes P * L, then G * P * L for the next ancestor.
        world = mul_dmat4(*local, world);
        const Json parent = initial_object_field(initial, scene, current, "parent_id");
        // The topmost object's own transform has been multiplied in by now, so the result is in
        // world space.
        if (!parent.is_string()) return world;
        current = parent.get<std::string>();
    }
}

bool lease_names_any_object(const IdSet& ids, const Json& lease) {
    const Json& object_ids = member_or_null(lease, "object_ids");
    if (!lease.is_object() || !object_ids.is_array()) return false;
    for (const Json& element : object_ids) {
        const auto id = as_text(element);
        if (id && ids.contains(*id)) return true;
    }
    return false;
}

// Drops each lease that names an object above the item. With item under box under room, a lease
// naming room goes, while one naming only item stays.
void release_ancestor_leases(Json& state, std::string_view object_id) {
    IdSet ancestors;
    auto parent = current_object_field(state, object_id, "parent_id");
    while (parent && parent->is_string()) {
        std::string id = parent->get<std::string>();
        // A parent loop only ends the gathering; leases on the ancestors found so far are still
        // released.
        if (!ancestors.insert(id).second) break;
        parent = current_object_field(state, id, "parent_id");
    }
    Json* leases = find_member(state, "leases");
    if (leases == nullptr || !leases->is_object()) return;
    for (auto it = leases->begin(); it != leases->end();) {
        if (lease_names_any_object(ancestors, it.value())) {
            // erase hands back the next position, so the iterator moves on by hand only when the
            // lease is kept.
            it = leases->erase(it);
        } else {
            ++it;
        }
    }
}

// The objects are settled in both cases; was_stored only decides whether there is a record to
// erase first.
void discard_item_record(Json& state, std::string_view object_id, const IdSet& ids, WasStored was_stored) {
    if (was_stored == WasStored::Yes) writable_object_member(state, "items").erase(std::string(object_id));
    settle_item_objects(state, ids);
}

// The counterpart of initial_scene_of for the present state: it reads the current fields, runtime
// entries first, and a scene_id that is not text sends it on to the parent.
std::optional<std::string> inherited_scene_id(const Json& state, std::string_view object_id) {
    std::set<std::string, std::less<>> visited;
    for (std::string current(object_id); visited.insert(current).second;) {
        const auto scene = current_object_field(state, current, "scene_id");
        if (scene && scene->is_string()) return scene->get<std::string>();
        const auto parent = current_object_field(state, current, "parent_id");
        if (!parent || !parent->is_string()) return std::nullopt;
        current = parent->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace corvalen::domain

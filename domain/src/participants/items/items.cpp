/*
 * Dispatches item commands and carries out storing and retrieving. Both run their checks first,
 * collect the results in a request struct and pass it to a writer, write_stored_item or
 * place_retrieved_item. Each writer hangs the item's top object under the document root with a
 * transform relative to it, then calls settle_item_objects to end leases and motion. The record in
 * `items` links the two: it keeps the owner, the object ids and the world transform that retrieval
 * starts from.
 */
#include "corvalen/domain/items.h"

#include <cmath>
#include <utility>

#include "corvalen/domain/audit.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/participant_scene.h"
#include "participants/items/items_internal.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace item_detail {

std::expected<void, DomainError> check_item_state_shape(const Json& state) {
    const auto map_or_absent = [&](std::string_view key) {
        const Json& value = member_or_null(state, key);
        return value.is_null() || value.is_object();
    };
    bool sound = state.is_object() && map_or_absent("items") && map_or_absent("leases") &&
                 map_or_absent("runtime_objects");
    if (sound) {
        // Iterating null runs zero times, so an absent map passes here.
        for (const Json& entry : member_or_null(state, "runtime_objects")) sound = sound && entry.is_object();
        // Unlike the maps above, this one may not be absent: a missing document or objects member
        // reads as null and makes the state unsound.
        const Json& objects = member_or_null(member_or_null(state, "document"), "objects");
        sound = sound && objects.is_object();
        if (sound) {
            for (const Json& object : objects) sound = sound && object.is_object();
        }
    }
    if (!sound) return std::unexpected(item_refusal(ItemRefusal::BrokenRecord));
    return {};
}

Json parent_document(const Json& state, RuntimeParents runtime_parents) {
    Json objects = Json::object();
    const Json& runtime = member_or_null(state, "runtime_objects");
    const auto add_layer = [&](const Json& layer) {
        if (!layer.is_object()) return;
        for (const auto& [id, record] : layer.items()) {
            const Json* parent = find_member(record, "parent_id");
            if (runtime_parents == RuntimeParents::Yes) {
                // The override counts as soon as its key exists, even when it holds null. An
                // object authored under "a" with a run-time parent_id of null therefore has no
                // parent here.
                if (const Json* override = find_member(member_or_null(runtime, id), "parent_id")) parent = override;
            }
            objects[id] = Json::object({{"parent_id", parent ? *parent : Json()}});
        }
    };
    add_layer(member_or_null(member_or_null(state, "document"), "objects"));
    add_layer(member_or_null(state, "runtime_spawned"));
    return Json::object({{"objects", std::move(objects)}});
}

Json& runtime_entry(Json& state, std::string_view object_id) {
    return session_detail::writable_runtime_object(state, object_id);
}

const Json& runtime_entry_of(const Json& state, std::string_view object_id) {
    return member_or_null(member_or_null(state, "runtime_objects"), object_id);
}

bool marked_storable(const Json& components) {
    return is_true(member_or_null(member_or_null(components, "interaction"), "storable"));
}

}  // namespace item_detail

namespace {

using item_detail::runtime_entry;
using runtime_core::Vec3;

DomainError object_id_required() { return domain_error("invalid_command", "object_idが必要です"); }

Json object_id_result(std::string_view object_id) {
    return Json::object({{"object_id", std::string(object_id)}});
}


// The request is used after this lookup, so it gets a string of its own.
std::optional<std::string> owned_scene(const Json& state, const Json& participant) {
    const auto scene = participant_scene_id(state, participant);
    return scene ? std::optional<std::string>(std::string(*scene)) : std::nullopt;
}

// Role and pending teleport of a store or retrieve, before anything else is
// read.
std::expected<ItemActor, DomainError> playing_actor(const Json& participant) {
    auto actor = read_item_actor(participant);
    if (!actor) return actor;
    // Any role other than GM or player is refused with the spectator message, and this comes
    // before the teleport test.
    if (actor->role != RoleCode::Gm && actor->role != RoleCode::Pl) {
        return std::unexpected(item_refusal(ItemRefusal::Spectator));
    }
    if (actor->pending_teleport) return std::unexpected(item_refusal(ItemRefusal::PendingTeleport));
    return actor;
}

// The ids of the actor's own active leases on the subtree, in lease id
// order; another participant's active lease refuses.
std::expected<std::vector<std::string>, DomainError> own_leases_on(const Json& state, const ItemActor& actor,
                                                                   const IdSet& subtree, std::string_view object_id,
                                                                   std::int64_t now) {
    std::vector<std::string> own;
    const Json& leases = member_or_null(state, "leases");
    // Without leases there is nothing to match, so building the parent document is skipped.
    if (!leases.is_object() || leases.empty()) return own;
    // Ancestors are looked up through the authored and spawned parents alone, whereas the subtree
    // passed in by store was collected with the run-time overrides applied.
    const Json document = item_detail::parent_document(state, item_detail::RuntimeParents::No);
    for (const auto& [lease_id, lease] : leases.items()) {
        // Leases that are no longer active neither block the store nor end up in the list.
        if (!is_lease_active(lease, now)) continue;
        if (!lease_touches_subtree(clone_array_or_empty(member_or_null(lease, "object_ids")), subtree, document,
                                   object_id)) {
            continue;
        }
        const auto holder = item_holder_view(lease, false, false).holder;
        // An active lease without a usable holder refuses as well, since it cannot be shown to be
        // the actor's own.
        if (!holder || *holder != actor.id) return std::unexpected(item_refusal(ItemRefusal::LeasedByOther));
        // The ids are only noted here; write_stored_item erases the leases once its own checks
        // have passed.
        own.push_back(lease_id);
    }
    return own;
}

// Stores an object together with its descendants. The checks run in a fixed order and the first
// failure decides which message the participant sees; the writing is left to write_stored_item.
std::expected<Json, DomainError> store(Json& state, const Json& participant, std::string_view object_id,
                                       std::int64_t now, const DocumentRules& rules) {
    auto actor = playing_actor(participant);
    if (!actor) return std::unexpected(std::move(actor.error()));
    auto body = position_from_json(member_or_null(participant, "body_position"));
    if (!body) return std::unexpected(std::move(body.error()));
    if (is_item_object(state, object_id)) return std::unexpected(item_refusal(ItemRefusal::AlreadyStored));
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(std::move(object.error()));
    if (!item_detail::marked_storable(member_or_null(*object, "components"))) {
        return std::unexpected(item_refusal(ItemRefusal::NotStorable));
    }
    auto subtree = collect_item_subtree(state, object_id, rules);
    if (!subtree) return std::unexpected(std::move(subtree.error()));
    // Every member has to qualify, not just the object named in the command. A storable box with a
    // spawn point inside is refused as a whole.
    for (const std::string& id : *subtree) {
        // The top object was tested above, but a descendant can still belong to another item.
        if (is_item_object(state, id)) return std::unexpected(item_refusal(ItemRefusal::AlreadyStored));
        auto member = resolve_object(state, id);
        if (!member) return std::unexpected(std::move(member.error()));
        const ItemObjectFlags flags = item_object_flags(state, id, *member, participant, false);
        if (flags.recovery.any()) return std::unexpected(item_refusal(ItemRefusal::SpawnOrCharacter));
        if (!flags.free_in_scene || !flags.visible) {
            return std::unexpected(item_refusal(ItemRefusal::NotFreeOrHidden));
        }
    }
    auto world = compute_object_world_matrix(state, object_id, 0, rules);
    if (!world) return std::unexpected(std::move(world.error()));
    // Reach is measured to the object's world position, because its own transform may be relative
    // to a parent.
    if (auto reach = check_item_reach(*body, matrix_translation(*world)); !reach) {
        return std::unexpected(std::move(reach.error()));
    }
    // With no parent given, the result is the world transform itself. It goes into the record so
    // that retrieval can place the item against wherever the root is by then.
    auto world_transform = runtime_core::checked_local_transform_from_world(std::nullopt, *world);
    if (!world_transform) return std::unexpected(invalid_transform_error(std::move(world_transform.error().message)));
    auto leases = own_leases_on(state, *actor, *subtree, object_id, now);
    if (!leases) return std::unexpected(std::move(leases.error()));

    StoredItemRequest request;
    request.audit_kind = "item.store";
    request.owner_id = actor->id;
    // The object and the subtree are moved only now, since the checks above still read them.
    request.object = std::move(*object);
    request.lease_ids = std::move(*leases);
    request.subtree = std::move(*subtree);
    request.world = *world;
    request.world_transform = *world_transform;
    request.scene_id = owned_scene(state, participant);
    return write_stored_item(state, participant, object_id, now, request, rules);
}

// Takes an item out at a position chosen by the participant. The rotation and scale come from the
// record, the position from the payload.
std::expected<Json, DomainError> retrieve(Json& state, const Json& participant, std::string_view object_id,
                                          const Json& payload, std::int64_t now, const DocumentRules& rules) {
    auto actor = playing_actor(participant);
    if (!actor) return std::unexpected(std::move(actor.error()));
    auto body = position_from_json(member_or_null(participant, "body_position"));
    if (!body) return std::unexpected(std::move(body.error()));
    // Refers into the state, so it must not be used once place_retrieved_item has erased the
    // record; what is needed later is copied out first.
    const Json& item = member_or_null(member_or_null(state, "items"), object_id);
    auto owner = item_owner_id(item);
    if (!owner) return std::unexpected(std::move(owner.error()));
    // An unknown item has no owner and ends here too. The test has no exception for a GM, who can
    // also retrieve only items of their own.
    if (!*owner || **owner != actor->id) return std::unexpected(item_refusal(ItemRefusal::NotOwnItem));
    auto target = position_from_json(member_or_null(payload, "position"));
    if (!target) return std::unexpected(std::move(target.error()));
    // Here reach limits the drop point: it is measured from the body to the requested position, as
    // a stored item has no place of its own to be near.
    if (auto reach = check_item_reach(*body, *target); !reach) return std::unexpected(std::move(reach.error()));

    IdSet ids;
    for (const Json& element : clone_array_or_empty(member_or_null(item, "object_ids"))) {
        if (const auto id = as_text(element)) ids.emplace(*id);
    }
    // The list must name the object itself. Otherwise the top object would be moved under the root
    // without being settled or given the new scene.
    if (!ids.contains(object_id)) return std::unexpected(item_refusal(ItemRefusal::BrokenRecord));
    for (const std::string& id : ids) {
        auto member = resolve_object(state, id);
        if (!member) return std::unexpected(std::move(member.error()));
        // Visibility is tested again because it may have changed since the item was stored; one
        // hidden member refuses the whole retrieval.
        if (!object_visible_to_participant(state, *member, participant)) {
            return std::unexpected(item_refusal(ItemRefusal::HiddenItemObject));
        }
    }
    auto root = required_string_field(member_or_null(state, "document"), "root_object_id");
    if (!root) return std::unexpected(std::move(root.error()));
    const std::string root_id(*root);

    // If the record has no world_transform, only the position is filled in, and
    // item_transform_matrix then refuses it, at the latest for the missing scale.
    Json placed = Json::object();
    if (const Json* stored = find_member(item, "world_transform")) {
        // A record written by the store always holds an object here.
        if (!stored->is_object()) return std::unexpected(item_refusal(ItemRefusal::BrokenRecord));
        placed = *stored;
    }
    // Overwrites the stored position and leaves the other members of the transform alone.
    placed["position"] = Json::array({(*target)[0], (*target)[1], (*target)[2]});
    auto matrix = item_transform_matrix(placed, rules);
    if (!matrix) return std::unexpected(std::move(matrix.error()));
    auto root_world = compute_object_world_matrix(state, root_id, 0, rules);
    if (!root_world) return std::unexpected(std::move(root_world.error()));
    // Turns the world placement into one relative to the root. With an unrotated, unscaled root at
    // (10, 0, 0), a target of (12, 0, 3) becomes (2, 0, 3).
    auto relative = runtime_core::checked_local_transform_from_world(*root_world, *matrix);
    if (!relative) return std::unexpected(invalid_transform_error(std::move(relative.error().message)));

    RetrievedItemRequest request;
    request.ids = std::move(ids);
    request.root_id = root_id;
    request.relative = *relative;
    request.scene_id = owned_scene(state, participant);
    // Only the horizontal direction counts; the vertical difference is
    // multiplied away so that a target straight above gives no motion.
    request.offset = {(*target)[0] - (*body)[0], ((*target)[1] - (*body)[1]) * 0.0, (*target)[2] - (*body)[2]};
    // From here on nothing can refuse: the writer returns plain JSON, so the checks that can fail
    // have to stand above.
    return place_retrieved_item(state, participant, object_id, now, RemoveItemRecord::Yes, request);
}

Json float_array(const Vec3& v) { return Json::array({v[0], v[1], v[2]}); }

}  // namespace

// Entry point for item commands. The object_id is tested before the type, so an unknown command
// without an id reports the missing id.
std::expected<Json, DomainError> apply_item_command(Json& state, const Json& participant, std::string_view type,
                                                    const Json& payload, std::int64_t now,
                                                    const DocumentRules& rules) {
    const auto object_id_field = required_string_field(payload, "object_id");
    if (!object_id_field) return std::unexpected(object_id_required());
    const std::string object_id(*object_id_field);
    // This list also makes the final return correct: whatever is none of the other four must be
    // item.retrieve. A new type has to be added here and given its own branch.
    if (type != "item.reset" && type != "item.collect" && type != "item.reclaim" && type != "item.store" &&
        type != "item.retrieve") {
        return std::unexpected(domain_error("unknown_command", "未対応のアイテム操作です"));
    }
    // Reset, collect and reclaim are entries of their own and check the
    // state's shape themselves.
    if (type == "item.reset") return reset_item(state, participant, object_id, now, rules);
    if (type == "item.collect") return collect_item(state, participant, object_id, now, rules);
    if (type == "item.reclaim") {
        // Reading the actor also refuses a participant without a usable id, although only the role
        // and the teleport flag are passed on.
        auto actor = read_item_actor(participant);
        if (!actor) return std::unexpected(std::move(actor.error()));
        return reclaim_item(state, participant, object_id, now, ReclaimActor{actor->role, actor->pending_teleport},
                            rules);
    }
    // Store and retrieve depend on this shape, for instance when they iterate leases or write
    // run-time entries, so it is verified before either starts.
    if (auto shape = item_detail::check_item_state_shape(state); !shape) return std::unexpected(shape.error());
    if (type == "item.store") return store(state, participant, object_id, now, rules);
    return retrieve(state, participant, object_id, payload, now, rules);
}

// Accepts exactly three finite numbers. [1, 2], [1, 2, "3"] and null are all refused with the same
// error.
std::expected<Vec3, DomainError> position_from_json(const Json& value) {
    const auto invalid = [] { return std::unexpected(domain_error("invalid_position", "位置が不正です")); };
    if (!value.is_array() || value.size() != 3) return invalid();
    Vec3 position{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!value[i].is_number()) return invalid();
        position[i] = value[i].get<double>();
        if (!std::isfinite(position[i])) return invalid();
    }
    return position;
}

// Uses the full three-dimensional distance, height included: from (0, 0, 0) to (1, 2, 2) it is
// sqrt(1 + 4 + 4) = 3.
std::expected<void, DomainError> check_item_reach(const Vec3& a, const Vec3& b) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A distance equal to kItemReach passes. The negated comparison also refuses NaN, which
    // `distance > kItemReach` would let through.
    if (!(distance <= kItemReach)) return std::unexpected(item_refusal(ItemRefusal::OutOfReach));
    return {};
}

std::expected<Matrix4, DomainError> item_transform_matrix(const Json& value, const DocumentRules& rules) {
    if (auto valid = rules.validate_transform(value); !valid) {
        return std::unexpected(invalid_transform_error(std::move(valid.error())));
    }
    // Borrows the position parser to demand three finite numbers, so a bad scale is reported as
    // invalid_position.
    if (auto scale = position_from_json(member_or_null(value, "scale")); !scale) {
        return std::unexpected(std::move(scale.error()));
    }
    if (auto position = position_from_json(member_or_null(value, "position")); !position) {
        return std::unexpected(std::move(position.error()));
    }
    return matrix_from_transform_value(value, rules);
}

// Elements 12 to 14 hold the translation, as in a column-major 4x4 matrix.
Vec3 matrix_translation(const Matrix4& matrix) { return {matrix[12], matrix[13], matrix[14]}; }

std::expected<IdSet, DomainError> collect_item_subtree(const Json& state, std::string_view object_id,
                                                       const DocumentRules& rules) {
    // Run-time parents are applied so that an object attached during play is stored along with its
    // current parent, and one detached during play stays behind.
    const Json document = item_detail::parent_document(state, item_detail::RuntimeParents::Yes);
    IdSet subtree = collect_subtree_ids(document, object_id);
    for (const std::string& id : subtree) {
        // The matrix is thrown away; the call is made for its error, so that a member whose world
        // transform cannot be computed refuses the whole subtree.
        if (auto world = compute_object_world_matrix(state, id, 0, rules); !world) {
            return std::unexpected(std::move(world.error()));
        }
    }
    return subtree;
}

// A lease touches the subtree if it names a member or an ancestor of the top object. With c under
// b and b under a, storing b gives the subtree {b, c} and the chain {b, a}, so a lease on a, b or
// c matches, but one on another child of a does not.
bool lease_touches_subtree(const std::vector<Json>& lease_object_ids, const IdSet& subtree, const Json& document,
                           std::string_view object_id) {
    // `object_id` lies in the subtree of an element exactly when the element
    // is on the parent chain up from `object_id`: one walk up instead of one
    // subtree per element.
    IdSet chain;
    const Json& objects = member_or_null(document, "objects");
    // The failed insert ends the walk on a parent cycle: with a under b and b under a, the second
    // visit to a stops it.
    for (std::string current(object_id); chain.insert(current).second;) {
        const auto parent = as_text(member_or_null(member_or_null(objects, current), "parent_id"));
        if (!parent) break;
        current = std::string(*parent);
    }
    for (const Json& element : lease_object_ids) {
        const auto id = as_text(element);
        if (id && (subtree.contains(*id) || chain.contains(*id))) return true;
    }
    return false;
}

// Brings the objects to rest for both storing and retrieving. It wipes velocity and drop marks, so
// a caller that wants the item to move must set them afterwards.
void settle_item_objects(Json& state, const IdSet& ids) {
    for (const std::string& id : ids) {
        release_object_leases_and_animations(state, id);
        Json& entry = runtime_entry(state, id);
        entry["velocity"] = Json::array({0, 0, 0});
        entry["angular_velocity"] = Json::array({0, 0, 0});
        entry["sleeping"] = true;
        // Whatever hold or drop was under way ends here, so that none of it carries over into the
        // item's new place.
        entry.erase("holder");
        entry.erase("item_dropping");
        entry.erase("item_drop_origin");
        bump_entity_revisions(state, "object", id);
    }
}

// Writes the record and parks the objects under the root. The top object keeps its place in the
// world; only its parent and relative transform change.
std::expected<Json, DomainError> write_stored_item(Json& state, const Json& participant, std::string_view object_id,
                                                   std::int64_t now, const StoredItemRequest& request,
                                                   const DocumentRules& rules) {
    // Every check comes before the first write.
    auto root_field = required_string_field(member_or_null(state, "document"), "root_object_id");
    if (!root_field) return std::unexpected(std::move(root_field.error()));
    const std::string root(*root_field);
    auto root_world = compute_object_world_matrix(state, root, 0, rules);
    if (!root_world) return std::unexpected(std::move(root_world.error()));
    // Dividing out the root's own placement keeps the object where it is once its parent becomes
    // the root.
    auto relative = runtime_core::checked_local_transform_from_world(*root_world, request.world);
    if (!relative) return std::unexpected(invalid_transform_error(std::move(relative.error().message)));

    Json record = Json::object();
    const Json& description =
        member_or_null(member_or_null(member_or_null(request.object, "components"), "description"), "text");
    // Always written, even as "", so item_description_for uses this copy and does not fall back to
    // the live object for records made here.
    record["description"] = description.is_string() ? description : Json("");
    const Json& name = member_or_null(request.object, "name");
    record["name"] = name.is_string() ? name : Json("アイテム");
    record["object_id"] = std::string(object_id);
    // guard_stored_items protects exactly these ids, and retrieve brings back the same ones.
    record["object_ids"] = Json(std::vector<std::string>(request.subtree.begin(), request.subtree.end()));
    record["owner_participant_id"] = request.owner_id;
    record["scene_id"] = text_or_null(request.scene_id);
    record["stored_at"] = now;
    record["world_transform"] = runtime_core::write_transform(request.world_transform);

    Json& leases = writable_object_member(state, "leases");
    for (const std::string& lease_id : request.lease_ids) leases.erase(lease_id);
    // The whole subtree takes the participant's scene, or null when there is none.
    for (const std::string& id : request.subtree) runtime_entry(state, id)["scene_id"] = text_or_null(request.scene_id);
    // Only the top object gets a new parent and transform. Descendants keep theirs and follow it.
    Json& top = runtime_entry(state, object_id);
    top["parent_id"] = root;
    top["transform"] = runtime_core::write_transform(*relative);
    settle_item_objects(state, request.subtree);
    writable_object_member(state, "items")[std::string(object_id)] = std::move(record);
    append_audit(state, participant, request.audit_kind, object_id_result(object_id), now);
    return object_id_result(object_id);
}

// Puts the objects back into the scene and gives the top one a push. It has no way to refuse, so
// the caller must have checked everything in the request.
Json place_retrieved_item(Json& state, const Json& participant, std::string_view object_id, std::int64_t now,
                          RemoveItemRecord remove_record, const RetrievedItemRequest& request) {
    for (const std::string& id : request.ids) runtime_entry(state, id)["scene_id"] = text_or_null(request.scene_id);
    {
        // The block ends this reference before the calls below change the state; the entry is
        // looked up again further down.
        Json& top = runtime_entry(state, object_id);
        top["parent_id"] = request.root_id;
        top["transform"] = runtime_core::write_transform(request.relative);
    }
    settle_item_objects(state, request.ids);
    // With any other value than Yes the record stays in `items`.
    if (remove_record == RemoveItemRecord::Yes) writable_object_member(state, "items").erase(std::string(object_id));
    clear_item_drop_state(state, object_id);

    const Vec3& offset = request.offset;
    // A zero offset gives 1/0, which is infinite, and an offset so large that its square overflows
    // gives 0. The test below turns both into no motion.
    const double inverse = 1.0 / std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    Vec3 velocity{0.0, 0.0, 0.0};
    if (inverse > 0.0 && std::isfinite(inverse)) {
        // Scales the direction to a fixed speed whatever the distance: an offset of (3, 0, 4) has
        // inverse 1/5 and direction (0.6, 0, 0.8), which is then multiplied by
        // kRetrievedItemSpeed.
        for (std::size_t i = 0; i < 3; ++i) velocity[i] = offset[i] * inverse * kRetrievedItemSpeed;
    }
    // Must follow settle_item_objects, which erases the drop marks and zeroes the velocity.
    Json& top = runtime_entry(state, object_id);
    top["item_dropping"] = true;
    // The drop origin equals the transform just given to the object, so it is relative to the root
    // as well.
    top["item_drop_origin"] = runtime_core::write_transform(request.relative);
    top["velocity"] = float_array(velocity);

    Json data = object_id_result(object_id);
    // The scene goes into the audit entry only; the command's result carries just the object id.
    data["scene_id"] = text_or_null(request.scene_id);
    append_audit(state, participant, "item.retrieve", std::move(data), now);
    return object_id_result(object_id);
}

}  // namespace corvalen::domain

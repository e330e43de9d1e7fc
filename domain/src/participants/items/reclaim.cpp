/*
 * Puts stored items back into the world at the world transform kept in their record, either one at
 * a time through reclaim_item or for each item whose owner is gone through reclaim_orphaned_items.
 * Both paths meet in restore_item_to_world, which does the move as one all-or-nothing change, or
 * reports "reclaimed": false when told there is no item. reclaim_item adds the role check and the
 * audit entry; the sweep writes no audit entry of its own and returns a report instead.
 */
#include <utility>

#include "corvalen/domain/audit.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "participants/items/items_internal.h"

namespace corvalen::domain {
namespace {

using item_detail::runtime_entry;

Json not_reclaimed(std::string_view object_id) {
    return Json::object({{"object_id", std::string(object_id)}, {"reclaimed", false}});
}

// Changes nothing. A parked item is answered before resolve_object is asked, while any other id
// still has to resolve or its error is returned.
std::expected<Json, DomainError> restore_without_item(const Json& state, std::string_view object_id) {
    if (is_true(member_or_null(item_detail::runtime_entry_of(state, object_id), "item_out_of_bounds"))) {
        return not_reclaimed(object_id);
    }
    if (auto object = resolve_object(state, object_id); !object) return std::unexpected(std::move(object.error()));
    return not_reclaimed(object_id);
}

// Checks come before the writes except for the soundproof check, which needs the finished
// placement. A failure there leaves the state half changed, so the caller has to wrap this in
// all_or_nothing.
std::expected<Json, DomainError> restore_with_item(Json& state, std::string_view object_id,
                                                   const DocumentRules& rules) {
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(std::move(object.error()));
    // A copy, because the record is erased below while its owner is still needed for the result.
    const Json item = member_or_null(member_or_null(state, "items"), object_id);
    IdSet ids;
    for (const Json& element : clone_array_or_empty(member_or_null(item, "object_ids"))) {
        if (const auto id = as_text(element)) ids.emplace(*id);
    }
    // A sound record lists its own top object among object_ids; without that the set cannot be
    // used to move the item.
    if (!ids.contains(object_id)) return std::unexpected(item_refusal(ItemRefusal::BrokenRecord));
    for (const std::string& id : ids) {
        if (auto member = resolve_object(state, id); !member) return std::unexpected(std::move(member.error()));
    }
    auto root_field = required_string_field(member_or_null(state, "document"), "root_object_id");
    if (!root_field) return std::unexpected(std::move(root_field.error()));
    const std::string root(*root_field);
    auto root_world = compute_object_world_matrix(state, root, 0, rules);
    if (!root_world) return std::unexpected(std::move(root_world.error()));
    auto matrix = item_transform_matrix(member_or_null(item, "world_transform"), rules);
    if (!matrix) return std::unexpected(std::move(matrix.error()));
    // Turns the stored world transform into one relative to the root. With no rotation or scale, a
    // root at x = 2 and a stored x of 5 give a local x of 3.
    auto relative = runtime_core::checked_local_transform_from_world(*root_world, *matrix);
    if (!relative) return std::unexpected(invalid_transform_error(std::move(relative.error().message)));
    const Json* stored_scene = find_member(item, "scene_id");
    const Json scene = stored_scene ? *stored_scene : member_or_null(*object, "scene_id");
    // Only a text scene has to exist among the presets; any other value, such as null, is passed
    // on as it is.
    if (const auto scene_id = as_text(scene)) {
        const Json& presets = member_or_null(member_or_null(state, "document"), "scene_presets");
        if (!member_or_null(presets, *scene_id).is_object()) {
            return std::unexpected(domain_error("FORBIDDEN", "アイテムの元のシーンがありません"));
        }
    }

    // Each object of the item takes the scene, but only the top one gets a new parent and
    // transform, so the parts keep their places relative to it.
    for (const std::string& id : ids) runtime_entry(state, id)["scene_id"] = scene;
    Json& top = runtime_entry(state, object_id);
    top["parent_id"] = root;
    top["transform"] = runtime_core::write_transform(*relative);
    settle_item_objects(state, ids);
    writable_object_member(state, "items").erase(std::string(object_id));
    if (auto soundproof = check_soundproof_audience(state, rules); !soundproof) {
        return std::unexpected(std::move(soundproof.error()));
    }
    Json result = Json::object();
    result["object_id"] = std::string(object_id);
    result["owner_participant_id"] = member_or_null(item, "owner_participant_id");
    result["reclaimed"] = true;
    result["scene_id"] = scene;
    return result;
}

}  // namespace

std::expected<Json, DomainError> reclaim_item(Json& state, const Json& participant, std::string_view object_id,
                                              std::int64_t now, std::optional<ReclaimActor> actor,
                                              const DocumentRules& rules) {
    if (auto shape = item_detail::check_item_state_shape(state); !shape) return std::unexpected(shape.error());
    auto owner = item_owner_id(member_or_null(member_or_null(state, "items"), object_id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    // A call without an actor skips the role check; an actor that is given must be a GM.
    if (actor && actor->role != RoleCode::Gm) return std::unexpected(item_refusal(ItemRefusal::GmRequired));
    // The outer wrapper joins the restore and its audit entry into one change, although the
    // restore is already wrapped by itself.
    return item_detail::all_or_nothing(state, [&]() -> std::expected<Json, DomainError> {
        auto result =
            restore_item_to_world(state, object_id, owner->has_value() ? HasItem::Yes : HasItem::No, rules);
        if (!result) return result;
        // The "reclaimed": false answers moved nothing and so leave no audit entry.
        if (is_true(member_or_null(*result, "reclaimed"))) append_audit(state, participant, "item.reclaim", *result, now);
        return result;
    });
}

std::expected<Json, DomainError> restore_item_to_world(Json& state, std::string_view object_id, HasItem has_item,
                                                       const DocumentRules& rules) {
    if (auto shape = item_detail::check_item_state_shape(state); !shape) return std::unexpected(shape.error());
    if (has_item == HasItem::No) return restore_without_item(state, object_id);
    return item_detail::all_or_nothing(state, [&] { return restore_with_item(state, object_id, rules); });
}

OrphanedItemsReport reclaim_orphaned_items(Json& state, const DocumentRules& rules) {
    OrphanedItemsReport report;
    const Json& items = member_or_null(state, "items");
    if (!items.is_object()) return report;
    const Json& participants = member_or_null(state, "participants");
    // Ids are gathered first because each restore erases from the items object, which must not
    // happen while the loop below iterates over it.
    std::vector<std::string> orphaned;
    for (const auto& [object_id, record] : items.items()) {
        auto owner = item_owner_id(record);
        if (!owner) {
            // A record whose owner cannot be read is reported with its error and left alone, since
            // nothing shows whether the owner is gone.
            report.left_stored.push_back({object_id, std::move(owner.error())});
            continue;
        }
        if (*owner && item_owner_gone(member_or_null(participants, **owner))) orphaned.push_back(object_id);
    }
    for (const std::string& object_id : orphaned) {
        // Each item is its own all-or-nothing step. If the second of three fails, the first and
        // third are still restored and the second is reported as left stored.
        auto restored = restore_item_to_world(state, object_id, HasItem::Yes, rules);
        if (restored) {
            report.restored.push_back(object_id);
        } else {
            report.left_stored.push_back({object_id, std::move(restored.error())});
        }
    }
    return report;
}

}  // namespace corvalen::domain

#pragma once
// Items of a live session: storing an object subtree near a participant,
// retrieving it again, and returning stored items to the world without
// their owner (a GM's reclaim, and the items of owners who left).
//
// A stored item stays in the document at its world place: its top object
// is re-parented under the document's root, every object of it is tied to
// the owner's scene and brought to rest, and `items[<top object id>]`
// (item_rules.h) lists it. Retrieving re-parents it at the new place,
// removes the record and starts its fall (`item_dropping`,
// `item_drop_origin`, a `velocity` of length 1.2 towards the target).
//
// Every operation here changes the state only when it succeeds: a refusal
// leaves the state exactly as it was given, so a caller that is not the
// session command router (the trial host, the automation runtime, the
// moderation rules) needs no copy of its own.
//
// A state whose `items`, `leases`, `runtime_objects` or `document.objects`
// is not an object, or holds an entry of another kind where an object
// belongs, is refused with FORBIDDEN "アイテムの収納状態が不正です" rather
// than read past.
//
// Other names of these operations elsewhere in the system:
//   write_stored_item = store_item, settle_item_objects = rest_item_objects,
//   item_transform_matrix (with the position checks) = matrix_from_transform_value
//   (objects.h, without them); read_item_actor = item_actor, item_owner_id =
//   item_owner, object_visible_to_participant = object_visible_to,
//   item_object_flags = classify_store_object, item_holder_view = lease_holder
//   (item_rules.h).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/item_rules.h"
#include "corvalen/domain/objects.h"
#include "corvalen/protocol/json.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::domain {

// Farthest a participant's body may be from what it stores or where it
// puts an item down, in metres. The body is the client-reported
// `body_position` of the acting participant: a rule of play, not a guard
// against a lying client.
inline constexpr double kItemReach = 3.0;

// Speed of a retrieved item as it starts to fall towards its target.
inline constexpr double kRetrievedItemSpeed = 1.2;

// The command entry for "item.store", "item.retrieve", "item.collect",
// "item.reset" and "item.reclaim". The payload's `object_id` is required
// first ("invalid_command" "object_idが必要です"); any other type is
// "unknown_command" "未対応のアイテム操作です". Store and retrieve answer
// {"object_id"}; the others answer what their operation returns.
std::expected<Json, DomainError> apply_item_command(Json& state, const Json& participant, std::string_view type,
                                                    const Json& payload, std::int64_t now,
                                                    const DocumentRules& rules);

// Three finite numbers from an array of exactly three numbers, else
// "invalid_position" "位置が不正です".
std::expected<runtime_core::Vec3, DomainError> position_from_json(const Json& value);

// Within kItemReach of each other (a NaN distance is not), else the
// refusal OutOfReach.
std::expected<void, DomainError> check_item_reach(const runtime_core::Vec3& a, const runtime_core::Vec3& b);

// The world matrix of a transform value: the transform rule first
// (INVALID_TRANSFORM), then `scale` and `position` as positions
// ("invalid_position").
std::expected<Matrix4, DomainError> item_transform_matrix(const Json& value, const DocumentRules& rules);

// The world position of a matrix (its translation).
runtime_core::Vec3 matrix_translation(const Matrix4& matrix);

// The object and everything below it by the effective parent (a runtime
// `parent_id` override counts), each with a computable world matrix.
std::expected<IdSet, DomainError> collect_item_subtree(const Json& state, std::string_view object_id,
                                                       const DocumentRules& rules);

// Whether a lease's object ids reach the subtree: one of them is in it, or
// is `object_id` or an ancestor of it by the authored and spawned parents
// of `document` (no runtime overrides). Non-text ids are skipped.
bool lease_touches_subtree(const std::vector<Json>& lease_object_ids, const IdSet& subtree, const Json& document,
                           std::string_view object_id);

// Brings each object to rest: releases its leases and animations, sets
// `velocity` and `angular_velocity` to integer [0, 0, 0] and `sleeping` to
// true, drops `holder`, `item_dropping` and `item_drop_origin`, and counts
// an "object" revision.
void settle_item_objects(Json& state, const IdSet& ids);

// What write_stored_item is given besides the state.
struct StoredItemRequest {
    std::string audit_kind;       // "item.store", "item.collect"
    std::string owner_id;
    Json object;                  // the top object's record: name, description
    std::vector<std::string> lease_ids;  // the actor's own leases on the subtree
    IdSet subtree;
    Matrix4 world{};
    runtime_core::Transform world_transform;
    std::optional<std::string> scene_id;
};

// Takes the subtree into storage: the top object under the document root at
// its world place, every object in `scene_id` (null without one), at rest,
// the given leases gone, the record written and an audit entry of the
// request's kind. Answers {"object_id"}. Refuses (before writing) a
// document without `root_object_id`, a root whose world matrix fails, or a
// place that cannot be expressed under the root.
std::expected<Json, DomainError> write_stored_item(Json& state, const Json& participant, std::string_view object_id,
                                                   std::int64_t now, const StoredItemRequest& request,
                                                   const DocumentRules& rules);

// What place_retrieved_item is given besides the state.
struct RetrievedItemRequest {
    IdSet ids;
    std::string root_id;
    runtime_core::Transform relative;  // the top object's new local transform
    std::optional<std::string> scene_id;
    runtime_core::Vec3 offset{};       // from the body to the target, y zeroed
};

// Whether place_retrieved_item removes the item's record.
enum class RemoveItemRecord : bool { No, Yes };

// Puts a stored item back under the root at its new place and starts its
// fall; appends the "item.retrieve" audit entry and answers {"object_id"}.
// Cannot fail.
Json place_retrieved_item(Json& state, const Json& participant, std::string_view object_id, std::int64_t now,
                          RemoveItemRecord remove_record, const RetrievedItemRequest& request);

// ---- Returning stored items without their owner ----

// What reclaim_item knows of the actor of an "item.reclaim" command; the
// automation action passes none and is not checked for a GM.
struct ReclaimActor {
    RoleCode role = RoleCode::None;
    bool pending_teleport = false;
};

// Restores the stored item to where it was stored (restore_item_to_world)
// and, when it did, appends an "item.reclaim" audit entry with the result.
// A GM is required of a given actor (refusal GmRequired).
std::expected<Json, DomainError> reclaim_item(Json& state, const Json& participant, std::string_view object_id,
                                              std::int64_t now, std::optional<ReclaimActor> actor,
                                              const DocumentRules& rules);

// Whether restore_item_to_world is told that `items[object_id]` is a
// record with an owner.
enum class HasItem : bool { No, Yes };

// With an item: the objects back at the stored world transform under the
// root (against the root's current world matrix), in the stored scene, at
// rest, the record deleted; {"object_id", "owner_participant_id",
// "reclaimed": true, "scene_id"}. Without one: {"object_id", "reclaimed":
// false} for an existing or parked (`item_out_of_bounds`) object, writing
// nothing.
std::expected<Json, DomainError> restore_item_to_world(Json& state, std::string_view object_id, HasItem has_item,
                                                       const DocumentRules& rules);

// An item that reclaim_orphaned_items left stored, and why.
struct ItemLeftStored {
    std::string object_id;
    DomainError error;
};

struct OrphanedItemsReport {
    std::vector<std::string> restored;  // ascending
    std::vector<ItemLeftStored> left_stored;
};

// The moderation step after a kick, a ban or a role change: every item whose
// owner is gone (item_owner_gone) goes back to the world, ascending by
// object id, without audit entries.
//
// It never fails, so that moderation cannot be held up by item records: a
// record without a readable owner, and an item whose restore is refused
// (its stored scene is gone, its objects are missing, ...), is left stored
// exactly as it was and reported in `left_stored`; the others are restored.
// "item.collect", "item.reset" and "item.reclaim" still reach the ones left.
OrphanedItemsReport reclaim_orphaned_items(Json& state, const DocumentRules& rules);

}  // namespace corvalen::domain

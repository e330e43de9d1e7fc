#pragma once
// Where an item is, and the game master's tools that recover items:
// "item.reset" puts an item back where the author placed it, "item.collect"
// takes it into the GM's own storage. Also the parking of a dropped item
// that fell out of the world, and the entries of the GM's item list.
//
// As with the item commands (items.h), every operation that changes the
// state changes it only when it succeeds.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/objects.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/payload_writers.h"

namespace corvalen::domain {

using protocol::GmItem;
using protocol::ItemLocation;

// ---- Item location and out-of-bounds items ----

// The key's current value: the `runtime_objects` entry's when it holds the
// key, else the spawned or authored record's; none when neither holds it.
std::optional<Json> current_object_field(const Json& state, std::string_view object_id, std::string_view key);

// The ids that belong to items (is_item_object: the keys of `items` and the
// text `object_ids` of its records), gathered once for a pass over many
// objects of one unchanged state, with the sections of the state such a
// pass reads for every object (`items`, `runtime_objects`,
// `runtime_spawned`, the document's `objects`), found once. It reads the
// state it was gathered from, which must outlive it.
class ItemObjectIds {
public:
    static ItemObjectIds of(const Json& state);
    bool contains(std::string_view id) const { return ids_.contains(id); }

    // The `items` record of the id, or null.
    const Json& item_record(std::string_view object_id) const;
    // current_object_field without the copy: where the value is stored, or
    // none.
    const Json* current_field(std::string_view object_id, std::string_view key) const;

private:
    IdSet ids_;
    const Json* items_ = nullptr;
    const Json* runtime_ = nullptr;
    const Json* spawned_ = nullptr;
    const Json* authored_ = nullptr;
};

// Stored (an `items` record), out of bounds (`item_out_of_bounds`), none for
// another object of a stored item, else world when the object and each of
// its current ancestors exist and are not deleted; none otherwise (a
// parent cycle included).
std::optional<ItemLocation> item_location(const Json& state, std::string_view object_id);
std::optional<ItemLocation> item_location(const Json& state, std::string_view object_id,
                                          const ItemObjectIds& item_objects);

// Drops `item_out_of_bounds` and then `deleted` from the runtime entry when
// it holds the first; any other entry is left alone.
void clear_out_of_bounds(Json& state, std::string_view object_id);

// Parks a dropped item that fell below the world: its subtree at rest, its
// `transform` back at the drop origin (when that is an object), and its own
// entry `deleted` and `item_out_of_bounds`. An item already parked
// succeeds unchanged. FORBIDDEN "落下中のアイテムではありません" without
// `item_dropping` or a drop origin object, FORBIDDEN "収納中のアイテムです"
// for an object of a stored item; nothing is written then.
std::expected<void, DomainError> settle_dropped_item(Json& state, std::string_view object_id);

// The GM's list entry of one object of the session, or none: unstored
// objects must be storable and carry no recovery mark (item_rules.h). A
// list over every object of a session passes the item objects gathered
// once; without them each call scans every item record.
std::optional<GmItem> gm_item_view(const Json& state, std::string_view object_id, const Json& object);
std::optional<GmItem> gm_item_view(const Json& state, std::string_view object_id, const Json& object,
                                   const ItemObjectIds& item_objects);

// ---- Reset and collection ----

// "item.reset" (GM only): the item and its subtree back at the initial
// document's parent, scene and transforms (the scene's overrides winning),
// under the initial parent where it is still a free object of the scene and
// under the root otherwise, at its initial world pose; a stored item stops
// being stored, a parked one is shown again. {"object_id", "scene_id"},
// also the data of its "item.reset" audit entry.
std::expected<Json, DomainError> reset_item(Json& state, const Json& participant, std::string_view object_id,
                                            std::int64_t now, const DocumentRules& rules);

// "item.collect" (GM only): a stored item becomes the GM's (one
// "item.collect" audit entry when the owner changed); an item in the world
// or parked is stored by the GM through write_stored_item. {"object_id"}.
std::expected<Json, DomainError> collect_item(Json& state, const Json& participant, std::string_view object_id,
                                              std::int64_t now, const DocumentRules& rules);

// The item's location when reset and collect may act on it: NOT_FOUND
// "回収できるアイテムがありません" without one, FORBIDDEN
// "収納可能なアイテムを選んでください" for an unstored object that is not
// storable.
std::expected<ItemLocation, DomainError> check_recoverable_item(const Json& state, std::string_view object_id);

// The object and its descendants (authored and spawned parents), each
// resolvable, none the root, a spawn point or a character ("開始地点やキャ
// ラクターは回収できません"), none an object of another stored item
// ("別の収納中のアイテムを含んでいます"); the first failing id decides.
std::expected<IdSet, DomainError> check_item_subtree(const Json& state, std::string_view object_id);

// `base_document` when it holds an `objects` object, else `document`.
const Json& initial_document(const Json& state);

// The initial value of `key` ("parent_id", "transform") of an object: the
// scene's `object_overrides` entry when it holds the key, else the initial
// record's, else null.
Json initial_object_field(const Json& initial, std::optional<std::string_view> scene, std::string_view object_id,
                          std::string_view key);

// The first text `scene_id` up the initial parent chain; none on a loop.
std::optional<std::string> initial_scene_of(const Json& initial, std::string_view object_id);

// The initial world matrix up the initial parent chain; FORBIDDEN
// "初期配置の親子関係が不正です" on a loop, INVALID_TRANSFORM for a
// transform the rule refuses.
std::expected<Matrix4, DomainError> initial_world_matrix(const Json& initial, std::optional<std::string_view> scene,
                                                         std::string_view object_id, const DocumentRules& rules);

// Removes the leases that name any current ancestor of the object.
void release_ancestor_leases(Json& state, std::string_view object_id);

// The lease is an object whose `object_ids` hold a text in `ids`.
bool lease_names_any_object(const IdSet& ids, const Json& lease);

// Whether discard_item_record removes a stored record first.
enum class WasStored : bool { No, Yes };

// Removes the record of a stored item, then brings its objects to rest
// (settle_item_objects).
void discard_item_record(Json& state, std::string_view object_id, const IdSet& ids, WasStored was_stored);

// The first text `scene_id` up the current parent chain; none on a loop.
std::optional<std::string> inherited_scene_id(const Json& state, std::string_view object_id);

}  // namespace corvalen::domain

/*
 * Works out whether an object is a stored item, an item parked out of bounds or one lying in the
 * world, and builds the GM's list entry from that. Both item_location overloads run the same
 * parent walk and both gm_item_view overloads share one builder; they differ in whether item
 * membership is looked up in the state on demand or in an ItemObjectIds gathered once for many
 * queries. Field reads prefer the runtime entry, then the spawned record, then the authored one.
 * settle_dropped_item sets the out-of-bounds mark and clear_out_of_bounds removes it, and both
 * treat that mark and the deleted flag as a pair.
 */
#include <set>
#include <string>

#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/item_rules.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "participants/items/items_internal.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using item_detail::runtime_entry_of;

// The spawned record of the id, else the authored one; null without one.
const Json& layered_record(const Json& state, std::string_view object_id) {
    // The choice is made for the whole record: a field missing from a spawned record is not looked
    // up in an authored one with the same id.
    if (const Json* spawned = find_member(member_or_null(state, "runtime_spawned"), object_id)) return *spawned;
    return member_or_null(member_or_null(member_or_null(state, "document"), "objects"), object_id);
}

// current_object_field without the copy: the value where it is stored.
const Json* current_object_member(const Json& state, std::string_view object_id, std::string_view key) {
    if (const Json* value = find_member(runtime_entry_of(state, object_id), key)) return value;
    return find_member(layered_record(state, object_id), key);
}

// Looks at presence only. The deleted flag lives in the runtime entry, so locate tests it
// separately.
bool object_exists(const Json& state, std::string_view object_id) {
    return find_member(member_or_null(state, "runtime_spawned"), object_id) != nullptr ||
           find_member(member_or_null(member_or_null(state, "document"), "objects"), object_id) != nullptr;
}

// item_location with the test of whether an id belongs to an item.
template <class BelongsToItem>
std::optional<ItemLocation> locate(const Json& state, std::string_view object_id, BelongsToItem belongs_to_item) {
    // This comes first because a stored item's own id also counts as belonging to an item, and the
    // membership test below would answer nullopt for it.
    if (member_or_null(member_or_null(state, "items"), object_id).is_object()) return ItemLocation::Stored;
    // Tested before the walk because a parked item is also flagged deleted, which the walk would
    // take as gone.
    if (is_true(member_or_null(runtime_entry_of(state, object_id), "item_out_of_bounds"))) {
        return ItemLocation::OutOfBounds;
    }
    // An id that is merely listed in some item's record is a part of that item and has no location
    // of its own.
    if (belongs_to_item(object_id)) return std::nullopt;
    std::set<std::string, std::less<>> visited;
    for (std::string current(object_id);;) {
        // Guards against parent loops: with a under b and b under a, the third step meets a again
        // and ends without a location.
        if (!visited.insert(current).second) return std::nullopt;
        if (!object_exists(state, current)) return std::nullopt;
        // Deletion is tested on each step up, so an object under a deleted ancestor has no
        // location even when it is not flagged itself.
        if (is_true(member_or_null(runtime_entry_of(state, current), "deleted"))) return std::nullopt;
        const auto parent = current_object_field(state, current, "parent_id");
        // The chain has to end at an existing object without a text parent for the item to count
        // as being in the world.
        if (!parent || !parent->is_string()) return ItemLocation::World;
        current = parent->get<std::string>();
    }
}

// gm_item_view with the way to find the object's location.
template <class Locate, class Field>
std::optional<GmItem> gm_entry(const Json& state, std::string_view object_id, const Json& object, const Json& record,
                               Field current_field, Locate locate) {
    // An item record is proof enough. An object without one has to be marked storable in its
    // current components.
    if (record.is_null()) {
        const Json* components = current_field("components");
        if (components == nullptr || !item_detail::marked_storable(*components)) return std::nullopt;
    }
    const auto location = locate();
    if (!location) return std::nullopt;

    GmItem item;
    item.object_id = std::string(object_id);
    if (const auto name = as_text(member_or_null(record, "name"))) {
        item.name = std::string(*name);
    } else if (const Json* current = current_field("name");
               current != nullptr && current->is_string()) {
        item.name = current->get<std::string>();
    } else {
        item.name = "アイテム";
    }
    const Json& document = member_or_null(state, "document");
    // Stored items skip this test. For the others, any recovery flag, with the document root
    // passed in as a special case, keeps the object out of the list.
    if (*location != ItemLocation::Stored) {
        const auto root = as_text(member_or_null(document, "root_object_id"));
        if (object_recovery_flags(object, root && *root == object_id).any()) return std::nullopt;
    }
    item.location = *location;
    // The same two conditions that reset_checked demands: an initial record exists and no spawned
    // record has the id.
    item.can_reset = member_or_null(member_or_null(initial_document(state), "objects"), object_id).is_object() &&
                     find_member(member_or_null(state, "runtime_spawned"), object_id) == nullptr;
    if (const auto owner = as_text(member_or_null(record, "owner_participant_id"))) {
        item.owner_participant_id = std::string(*owner);
    }
    return item;
}

}  // namespace

// Returns a copy, so the caller may go on writing to the state while holding the value.
std::optional<Json> current_object_field(const Json& state, std::string_view object_id, std::string_view key) {
    if (const Json* value = current_object_member(state, object_id, key)) return *value;
    return std::nullopt;
}

ItemObjectIds ItemObjectIds::of(const Json& state) {
    ItemObjectIds gathered;
    const Json& items = member_or_null(state, "items");
    // These pointers refer into the state, which must outlive the result and keep these sections
    // in place. They are set before the early return so that current_field also works when there
    // are no items.
    gathered.items_ = &items;
    gathered.runtime_ = &member_or_null(state, "runtime_objects");
    gathered.spawned_ = &member_or_null(state, "runtime_spawned");
    gathered.authored_ = &member_or_null(member_or_null(state, "document"), "objects");
    if (!items.is_object()) return gathered;
    for (const auto& [key, item] : items.items()) {
        // The key counts even if the record lists nothing. Items {"a": {"object_ids": ["a", "b"]},
        // "c": {}} give a, b and c.
        gathered.ids_.insert(key);
        const Json& object_ids = member_or_null(item, "object_ids");
        if (!object_ids.is_array()) continue;
        for (const Json& element : object_ids) {
            if (const auto id = as_text(element)) gathered.ids_.emplace(*id);
        }
    }
    return gathered;
}

const Json& ItemObjectIds::item_record(std::string_view object_id) const {
    // Static, so the returned reference stays valid after the call.
    static const Json none;
    return items_ != nullptr ? member_or_null(*items_, object_id) : none;
}

// The same layers as current_object_member, from the sections found once.
const Json* ItemObjectIds::current_field(std::string_view object_id, std::string_view key) const {
    // ItemObjectIds::of sets all the section pointers together, so this one test covers spawned_
    // and authored_ too.
    if (runtime_ == nullptr) return nullptr;
    if (const Json* value = find_member(member_or_null(*runtime_, object_id), key)) return value;
    const Json* record = find_member(*spawned_, object_id);
    return find_member(record != nullptr ? *record : member_or_null(*authored_, object_id), key);
}

std::optional<ItemLocation> item_location(const Json& state, std::string_view object_id) {
    return locate(state, object_id, [&](std::string_view id) { return is_item_object(state, id); });
}

// The ids must have been gathered from this same state after its last item change; otherwise the
// membership test answers for an older set of items.
std::optional<ItemLocation> item_location(const Json& state, std::string_view object_id,
                                          const ItemObjectIds& item_objects) {
    return locate(state, object_id, [&](std::string_view id) { return item_objects.contains(id); });
}

void clear_out_of_bounds(Json& state, std::string_view object_id) {
    const Json* entry = find_member(member_or_null(state, "runtime_objects"), object_id);
    // Without the mark nothing is written, so an object deleted for another reason stays deleted.
    if (entry == nullptr || !entry->is_object() || !entry->contains("item_out_of_bounds")) return;
    Json& written = session_detail::writable_runtime_object(state, object_id);
    written.erase("item_out_of_bounds");
    // settle_dropped_item set this together with the mark, so both have to go for the item to come
    // back.
    written.erase("deleted");
}

std::expected<void, DomainError> settle_dropped_item(Json& state, std::string_view object_id) {
    if (auto shape = item_detail::check_item_state_shape(state); !shape) return shape;
    const Json& entry = runtime_entry_of(state, object_id);
    // Settling an item that is already parked succeeds and changes nothing, so a repeated call
    // does no harm.
    if (is_true(member_or_null(entry, "item_out_of_bounds"))) return {};
    // Either sign of a drop is enough: the dropping flag or a recorded origin.
    if (!is_true(member_or_null(entry, "item_dropping")) && !member_or_null(entry, "item_drop_origin").is_object()) {
        return std::unexpected(domain_error("FORBIDDEN", "落下中のアイテムではありません"));
    }
    if (is_item_object(state, object_id)) return std::unexpected(domain_error("FORBIDDEN", "収納中のアイテムです"));
    // Copied before settle_item_objects gets the state to write to, because entry refers into that
    // state.
    const Json origin = member_or_null(entry, "item_drop_origin");
    const IdSet ids =
        collect_subtree_ids(item_detail::parent_document(state, item_detail::RuntimeParents::No), object_id);
    settle_item_objects(state, ids);
    // Only the top object is parked. Its descendants need no flag, since locate finds the deleted
    // ancestor when it walks up from them.
    Json& parked = item_detail::runtime_entry(state, object_id);
    // Puts the item back where the drop began. Without a recorded origin the transform stays as it
    // is.
    if (origin.is_object()) parked["transform"] = origin;
    parked["deleted"] = true;
    parked["item_out_of_bounds"] = true;
    return {};
}

std::optional<GmItem> gm_item_view(const Json& state, std::string_view object_id, const Json& object) {
    return gm_entry(
        state, object_id, object, member_or_null(member_or_null(state, "items"), object_id),
        [&](std::string_view key) { return current_object_member(state, object_id, key); },
        [&] { return item_location(state, object_id); });
}

std::optional<GmItem> gm_item_view(const Json& state, std::string_view object_id, const Json& object,
                                   const ItemObjectIds& item_objects) {
    return gm_entry(
        state, object_id, object, item_objects.item_record(object_id),
        [&](std::string_view key) { return item_objects.current_field(object_id, key); },
        [&] { return item_location(state, object_id, item_objects); });
}

}  // namespace corvalen::domain

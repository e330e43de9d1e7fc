/*
 * Builds the list of stored items one viewer may see, and separately refuses operations that alter
 * objects while they are stored. The projection filters records by visibility and copies a few
 * chosen fields, leaving out the object ids, scene and transform. The guard compares the state
 * before an operation with the state after it and does not depend on a viewer.
 */
#include "corvalen/domain/item_view.h"

#include "corvalen/domain/item_rules.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"

namespace corvalen::domain {
std::string item_description_for(const Json& state, const Json& viewer, std::string_view object_id,
                                 const Json& record) {
    // The record's own description wins even when it is not a string, in which case the text is
    // empty. The live object is consulted only when the key is missing, and a viewer who may not
    // see that object gets an empty text.
    if (const Json* own = find_member(record, "description")) {
        return own->is_string() ? own->get<std::string>() : std::string();
    }
    auto object = resolve_object(state, object_id);
    if (!object || !object_visible_to_participant(state, *object, viewer)) return {};
    const auto text =
        as_text(member_or_null(member_or_null(member_or_null(*object, "components"), "description"), "text"));
    return text ? std::string(*text) : std::string();
}

std::optional<Json> project_item_entry(const Json& state, const Json& viewer, std::string_view object_id,
                                       const Json& record) {
    if (!item_visible_to(record, viewer)) return std::nullopt;
    Json entry = Json::object();
    entry["description"] = item_description_for(state, viewer, object_id, record);
    entry["name"] = member_or_null(record, "name");
    entry["object_id"] = std::string(object_id);
    entry["owner_participant_id"] = member_or_null(record, "owner_participant_id");
    entry["stored_at"] = member_or_null(record, "stored_at");
    return entry;
}

// Gives {} when there are no items, and also when the viewer has no usable id.
Json project_items(const Json& state, const Json& viewer) {
    Json projected = Json::object();
    const Json& items = member_or_null(state, "items");
    if (!items.is_object()) return projected;
    for (const auto& [object_id, record] : items.items()) {
        if (auto entry = project_item_entry(state, viewer, object_id, record)) projected[object_id] = std::move(*entry);
    }
    return projected;
}

// Walks the items that existed before, so objects that have just been stored are not compared.
std::expected<void, DomainError> guard_stored_items(const BeforeOperation& before, const Json& after) {
    const Json& items_before = member_or_null(before, "items");
    if (!items_before.is_object()) return {};
    const Json& items_after = member_or_null(after, "items");
    // The maps an item's objects live in, before and after, the run-time
    // entries last.
    const Json* maps_before[] = {&member_or_null(member_or_null(before, "document"), "objects"),
                                 &member_or_null(before, "runtime_spawned")};
    const Json* maps_after[] = {&member_or_null(member_or_null(after, "document"), "objects"),
                                &member_or_null(after, "runtime_spawned"), &member_or_null(after, "runtime_objects")};
    for (const auto& [object_id, record] : items_before.items()) {
        // A record that is gone afterwards has been taken out, and its objects may change in the
        // same operation.
        if (member_or_null(items_after, object_id).is_null()) continue;
        const Json& object_ids = member_or_null(record, "object_ids");
        if (!object_ids.is_array()) continue;
        for (const Json& element : object_ids) {
            const auto id = as_text(element);
            if (!id) continue;
            for (std::size_t map = 0; map < 3; ++map) {
                // Index 2 has no entry in maps_before; the earlier run-time entry comes from
                // before.runtime_object instead. A missing entry reads as null, so creating or
                // deleting an entry counts as a change as well.
                const Json& was = map < 2 ? member_or_null(*maps_before[map], *id) : before.runtime_object(*id);
                if (!json_equal(was, member_or_null(*maps_after[map], *id))) {
                    return std::unexpected(
                        domain_error("FORBIDDEN", "収納中のアイテムは変更できません。先に取り出してください"));
                }
            }
        }
    }
    return {};
}

}  // namespace corvalen::domain

#pragma once
// The read side of stored items: the item list one viewer sees, and the
// guard that keeps the objects of stored items unchanged by every command
// that is not an item command. Neither writes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// {<object id>: {"description", "name", "object_id", "owner_participant_id",
// "stored_at"}} for each item record the viewer may see (item_visible_to);
// `name`, `owner_participant_id` and `stored_at` are copies, null when
// absent. Empty when `items` is absent or not an object.
Json project_items(const Json& state, const Json& viewer);

// One entry of project_items, or none when the viewer may not see it.
std::optional<Json> project_item_entry(const Json& state, const Json& viewer, std::string_view object_id,
                                       const Json& record);

// The record's own `description` when it has that key ("" unless a text);
// else the live object's components.description.text when the viewer may
// see the object; else "".
std::string item_description_for(const Json& state, const Json& viewer, std::string_view object_id,
                                 const Json& record);

// Run by the admission after every command whose type does not begin with
// "item.": for each item stored both before and after, its objects'
// `document.objects`, `runtime_spawned` and `runtime_objects` entries must
// be equal JSON values (1 and 1.0 differ; absent counts as null). Else
// FORBIDDEN "収納中のアイテムは変更できません。先に取り出してください".
// The entries before are read through the view, which reads the members
// the operation holds as they were without copying them.
std::expected<void, DomainError> guard_stored_items(const BeforeOperation& before, const Json& after);

}  // namespace corvalen::domain

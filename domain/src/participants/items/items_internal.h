#pragma once
// Helpers shared by the item sources.

#include <array>
#include <expected>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"
#include "lib/member_snapshot.h"

namespace corvalen::domain::item_detail {

// Every top-level member an item operation may write: the records, the
// runtime entries, the leases and animations settling releases and the
// revision counters; and the audit log, which it only appends to.
inline constexpr std::array<const char*, 5> kItemMembers = {
    "animations", "entity_revisions", "items", "leases", "runtime_objects",
};
inline constexpr std::array<const char*, 1> kItemLogs = {"audit"};

// Runs `operation` on the state and puts the item members back when it
// refuses, so that a refusal after the first write changes nothing.
template <class Operation>
auto all_or_nothing(Json& state, Operation&& operation) -> decltype(operation()) {
    MemberSnapshot before(state, kItemMembers, kItemLogs);
    auto result = operation();
    if (!result) std::move(before).restore(state);
    return result;
}

// The shape every item rule relies on: `items`, `leases` and
// `runtime_objects` objects (or absent), every runtime entry an object,
// `document.objects` an object of objects. States reach the host from
// disk, so a breach is refused (BrokenRecord) instead of read past.
std::expected<void, DomainError> check_item_state_shape(const Json& state);

// Whether the parents of a subtree walk take the runtime `parent_id`
// overrides into account.
enum class RuntimeParents : bool { No, Yes };

// {"objects": {<id>: {"parent_id": …}}} over the authored and the spawned
// objects (a spawned record replaces an authored one of the same id), for
// collect_subtree_ids. Deleted objects stay in it.
Json parent_document(const Json& state, RuntimeParents runtime_parents);

// The runtime entry of an object, created (and `runtime_objects` with it)
// when absent.
Json& runtime_entry(Json& state, std::string_view object_id);

// The runtime entry, or null.
const Json& runtime_entry_of(const Json& state, std::string_view object_id);

// components.interaction.storable is the boolean true.
bool marked_storable(const Json& components);

}  // namespace corvalen::domain::item_detail

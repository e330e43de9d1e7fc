#pragma once
// The session state as it was before an operation, as the rules that compare
// before and after (motion targets, the voice revision, stored items, a
// performance's cues) read it.
//
// While an operation runs, the state it started from keeps its small members
// as they were, and a marker stands in the place of every large member lent
// to the working copy (session/lent_members.h). This view is the only way a
// rule is handed that state: it never hands out the state itself, so the
// value's own accessors (at, contains, is_object, a walk over its members),
// which would meet a marker and misread it, do not compile on it. Its
// members are read by key with find_member and member_or_null: a member the
// operation holds (a world document, the areas' record, the objects'
// run-time entries…) reads as it was before the operation, whatever the
// operation has written since. A member that is lent and not held (the
// operation records, the audit and chat logs) belongs to the working copy
// alone: reading it here is a rule's mistake, which builds with assertions
// stop at and the Release build refuses with the operation.
//
// The view is two pointers, passed by reference like the state it replaces.

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

namespace session_detail {
class LentMembers;
}  // namespace session_detail

class BeforeOperation {
public:
    // A state no operation is lending (a caller's copy of the state as it
    // was, a test's fixture): read as it is.
    explicit BeforeOperation(const Json& state) : state_(&state) {}
    // The view reads the state in place: it must outlive the view.
    explicit BeforeOperation(Json&&) = delete;

    // The run-time entry of object `id` as it was before the operation (null
    // where it had none), without building the whole member as it was.
    const Json& runtime_object(std::string_view id) const;

private:
    friend class session_detail::LentMembers;
    friend const Json* find_member(const BeforeOperation& before, std::string_view key);

    BeforeOperation(const Json& state, const session_detail::LentMembers& lent) : state_(&state), lent_(&lent) {}

    // The member `key` where the state holds the binary value `found` in its
    // place: the member as it was, or a rule's mistake.
    const Json* marked(const Json& found, std::string_view key) const;

    const Json* state_;
    // The operation that lent the state's members, if any.
    const session_detail::LentMembers* lent_ = nullptr;
};

// The member, or nullptr when the state is not an object or lacks `key`.
inline const Json* find_member(const BeforeOperation& before, std::string_view key) {
    const Json& state = *before.state_;
    if (!state.is_object()) return nullptr;
    const auto it = state.find(key);
    if (it == state.end()) return nullptr;
    if (it->is_binary()) [[unlikely]] return before.marked(*it, key);
    return &*it;
}

// The member, or a null value.
inline const Json& member_or_null(const BeforeOperation& before, std::string_view key) {
    static const Json null_value;
    const Json* member = find_member(before, key);
    return member != nullptr ? *member : null_value;
}

}  // namespace corvalen::domain

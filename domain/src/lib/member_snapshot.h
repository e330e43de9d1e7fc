#pragma once
// The top-level members of a session state that a rule may change, kept as
// they were so that a refusal after the rule started writing puts them
// back. Members the rule only reads are not copied.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "session/lent_members.h"

namespace corvalen::domain {

class MemberSnapshot {
public:
    // `logs` are members that the rule only appends to (the audit log): of
    // each only its length is kept, and a restore cuts off what was
    // appended, so a refusal costs what the rule wrote, not the log a long
    // session has grown.
    MemberSnapshot(const Json& state, std::span<const char* const> keys, std::span<const char* const> logs = {}) {
        members_.reserve(keys.size());
        for (const char* key : keys) {
            const Json* member = find_member(state, key);
            members_.emplace_back(key, member ? std::optional<Json>(*member) : std::nullopt);
        }
        for (const char* key : logs) {
            const Json* member = find_member(state, key);
            if (member != nullptr && member->is_array()) {
                logs_.emplace_back(key, member->size());
            } else {
                members_.emplace_back(key, member ? std::optional<Json>(*member) : std::nullopt);
            }
        }
    }

    // Puts every kept member back; a member that was absent is removed.
    void restore(Json& state) && {
        if (!state.is_object()) return;
        for (auto& [key, value] : members_) {
            // Put back whole, through the loan where the member is held by
            // an operation under way (which keeps it as it was first); the
            // caches that keep the objects' run-time entries then compare
            // them all again. A member that was absent is held by none.
            if (value) {
                session_detail::writable_lent_member(state, key) = std::move(*value);
            } else {
                state.erase(key);
            }
        }
        for (const auto& [key, size] : logs_) {
            Json& log = state[key];
            if (log.is_array() && log.size() > size) log.erase(log.begin() + static_cast<std::ptrdiff_t>(size), log.end());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<Json>>> members_;
    std::vector<std::pair<std::string, std::size_t>> logs_;
};

}  // namespace corvalen::domain

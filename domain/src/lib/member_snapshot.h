#pragma once
// The top-level members of a session state that a rule may change, kept as
// they were so that a refusal after the rule started writing puts them
// back. Members the rule only reads are not copied.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

class MemberSnapshot {
public:
    MemberSnapshot(const Json& state, std::span<const char* const> keys) {
        members_.reserve(keys.size());
        for (const char* key : keys) {
            const Json* member = find_member(state, key);
            members_.emplace_back(key, member ? std::optional<Json>(*member) : std::nullopt);
        }
    }

    // Puts every kept member back; a member that was absent is removed.
    void restore(Json& state) && {
        if (!state.is_object()) return;
        for (auto& [key, value] : members_) {
            if (value) {
                state[key] = std::move(*value);
            } else {
                state.erase(key);
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<Json>>> members_;
};

}  // namespace corvalen::domain

#pragma once
// A counter kept in two places of a project state, the world's description
// and the name of the active draft's root object: the crash tests commit
// it again and again, and a state mixed from two commits shows as two
// copies that disagree.

#include <cstdint>
#include <optional>
#include <string>

#include "corvalen/local_authoring/project_state.h"

namespace corvalen::local_authoring::testing {

inline void set_counter(ProjectState& s, std::uint64_t n) {
    s.world["description"] = std::to_string(n);
    s.drafts.at(s.active_draft_id)["document"]["objects"]["object.root"]["name"] = std::to_string(n);
}

// Both copies of the counter, or nothing when they disagree.
inline std::optional<std::uint64_t> counter_of(const ProjectState& s) {
    const std::string a = s.world["description"].get<std::string>();
    const std::string b =
        s.drafts.at(s.active_draft_id)["document"]["objects"]["object.root"]["name"].get<std::string>();
    if (a != b) return std::nullopt;
    return std::stoull(a);
}

}  // namespace corvalen::local_authoring::testing

#pragma once
// Small session states for the automation runtime's tests: an open session
// owned by "id_gm", a GM and a player, scenes "hall" and "cellar" (the GM
// stands in "hall"), and no timers.

#include <string>
#include <string_view>

#include "corvalen/domain/lookup.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {

inline Json automation_session() {
    return json(R"({
        "status": "open",
        "owner": "id_gm",
        "state_epoch": "epoch_1",
        "state_revision": 4,
        "active_scene_id": "hall",
        "document": {"scene_presets": {"hall": {"id": "hall"}, "cellar": {"id": "cellar"}}},
        "participants": {
            "p_gm": {"id": "p_gm", "identity_id": "id_gm", "role": "gm", "scene_id": "hall"},
            "p_pl": {"id": "p_pl", "identity_id": "id_pl", "role": "pl", "scene_id": "hall"}
        },
        "timers": {}
    })");
}

inline const Json& participant(const Json& state, std::string_view id) {
    return state["participants"][std::string(id)];
}

// The one timer of the state's `timers`, with its id.
inline std::pair<std::string, Json> only_timer(const Json& state) {
    const Json& timers = state["timers"];
    EXPECT_EQ(timers.size(), 1u);
    if (timers.empty()) return {};
    return {timers.begin().key(), timers.begin().value()};
}

}  // namespace corvalen::domain::testing

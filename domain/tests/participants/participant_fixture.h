#pragma once
// A small language for the participant rules' tests: a session made by
// create_session_state, identities joining it, and readers of a
// participant's record.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/session_state.h"
#include "json_fixture.h"
#include "rule_doubles.h"

namespace corvalen::domain::testing {

struct Session {
    Json state;
    DocumentRules rules = rule_doubles();

    // A session owned by "owner" with the scenes s1 (first) and s2.
    static Session with_scenes() {
        return Session{create_session_state("s", "w", "v", "owner", "卓",
                                            json(R"({"scene_presets": {"s1": {"order": 1}, "s2": {"order": 2}}})"))};
    }

    // Joins and returns the new participant id.
    std::string join(std::string_view identity, std::string_view role = "pl", std::string_view name = "名前") {
        auto joined = join_participant(state, identity, name, role);
        EXPECT_TRUE(joined.has_value()) << (joined ? "" : joined.error().message);
        return joined ? joined->value("id", "") : "";
    }

    // Joins, then is connected and ready at a pose.
    std::string enter(std::string_view identity, std::string_view role = "pl",
                      std::string_view position = "[0, 0, 0]", std::string_view rotation = "[0, 0, 0, 1]") {
        const std::string id = join(identity, role);
        Json& record = participant(id);
        record["ready"] = true;
        record["body_position"] = json(position);
        record["body_rotation"] = json(rotation);
        return id;
    }

    Json& participant(const std::string& id) { return state["participants"][id]; }
    Json& character(const std::string& id) { return state["characters"][id]; }

    std::string owner_id() const {
        for (auto it = state["participants"].begin(); it != state["participants"].end(); ++it) {
            if (it.value().value("identity_id", "") == "owner") return it.key();
        }
        return "";
    }
};

}  // namespace corvalen::domain::testing

/*
 * Builds the session the item tests share and gives them short ways to act on it and read it back.
 * A test starts from item_session, edits the JSON freely and sends commands through run, which
 * looks up the actor and calls apply_item_command with a fixed time and shared rules. fails_with
 * then judges the result, while member, runtime and audit_kinds read the state. Each session is a
 * separate value, so tests share nothing but constants.
 */
#pragma once
// A small live session for the item rules: a root, a storable box with a
// lid in scene "s1", a shelf with a storable cup, a storable bag holding a
// spawn point, an unstorable statue and an object of scene "s2"; a GM, two
// players and a spectator standing at the origin of "s1".

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/session_state.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {

// The time of every command sent through run, so stored_at can be compared exactly and leases can
// be set to end at or just after it.
inline constexpr std::int64_t kNow = 1'700'000'000'000;

// std::to_string writes six decimals, so whole numbers are parsed as floating point and print as
// 1.0. It also rounds 3.0000001 to 3, so tests near the reach limit spell their positions out
// themselves.
inline std::string at(double x, double y, double z) {
    return R"({"position": [)" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
           R"(], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";
}

// Places add up along the parents: the lid is at (1, 0.5, 0) and the cup at (0.5, 1, 0). "far" has
// the same coordinates as the box, so only its scene can be the reason it is refused.
inline Json item_world() {
    return json(R"({
        "schema_version": 1, "root_object_id": "root",
        "scene_presets": {"s1": {"order": 1}, "s2": {"order": 2}},
        "objects": {
            "root": {"id": "root", "kind": "group", "transform": )" + at(0, 0, 0) + R"(},
            "box": {"id": "box", "kind": "mesh", "name": "箱", "parent_id": "root", "scene_id": "s1",
                    "transform": )" + at(1, 0, 0) + R"(,
                    "components": {"interaction": {"storable": true}, "description": {"text": "木の箱"}}},
            "lid": {"id": "lid", "kind": "mesh", "parent_id": "box", "transform": )" + at(0, 0.5, 0) + R"(},
            "shelf": {"id": "shelf", "kind": "group", "parent_id": "root", "scene_id": "s1",
                      "transform": )" + at(0, 1, 0) + R"(},
            "cup": {"id": "cup", "kind": "mesh", "parent_id": "shelf", "transform": )" + at(0.5, 0, 0) + R"(,
                    "components": {"interaction": {"storable": true}}},
            "bag": {"id": "bag", "kind": "group", "parent_id": "root", "scene_id": "s1",
                    "transform": )" + at(0, 0, 1) + R"(, "components": {"interaction": {"storable": true}}},
            "bag_spawn": {"id": "bag_spawn", "kind": "spawn", "parent_id": "bag", "transform": )" + at(0, 0, 0) + R"(},
            "statue": {"id": "statue", "kind": "mesh", "parent_id": "root", "scene_id": "s1",
                       "transform": )" + at(0, 0, -1) + R"(},
            "far": {"id": "far", "kind": "mesh", "parent_id": "root", "scene_id": "s2",
                    "transform": )" + at(1, 0, 0) + R"(, "components": {"interaction": {"storable": true}}}
        }})");
}

inline Json participant(std::string_view id, std::string_view role) {
    Json record = json(R"({"scene_id": "s1", "body_position": [0, 0, 0], "connected": true, "ready": true})");
    record["id"] = std::string(id);
    record["role"] = std::string(role);
    return record;
}

inline Json item_session() {
    Json state = create_session_state("session_1", "world_1", "version_1", "owner", "試遊", item_world());
    // The participants map is replaced, so the session holds exactly the four added below,
    // whatever was created with it.
    state["participants"] = Json::object();
    // Only the first pair names its type; the element type of the list is deduced from it.
    for (const auto& [id, role] : {std::pair{"p_gm", "gm"}, {"p_pl", "pl"}, {"p_pl2", "pl"}, {"p_spec", "spectator"}}) {
        state["participants"][id] = participant(id, role);
    }
    return state;
}

inline const Json& member(const Json& state, std::string_view id) {
    return member_or_null(member_or_null(state, "participants"), id);
}

// The validation module's rules, as production passes them.
inline const DocumentRules& item_test_rules() {
    // Built on the first call, so references at namespace scope can bind to it during start-up.
    static const DocumentRules rules = validation_document_rules();
    return rules;
}

// An item command by the participant `actor` of the state.
inline std::expected<Json, DomainError> run(Json& state, std::string_view actor, std::string_view type,
                                            const Json& payload) {
    // A copy, because the command changes the state this record lives in.
    const Json participant = member(state, actor);
    return apply_item_command(state, participant, type, payload, kNow, item_test_rules());
}

inline Json object_payload(std::string_view id) { return Json::object({{"object_id", std::string(id)}}); }

inline Json retrieve_payload(std::string_view id, double x, double y, double z) {
    Json payload = object_payload(id);
    payload["position"] = Json::array({x, y, z});
    return payload;
}

// "item.store" of `object_id` by `actor`, which must succeed.
inline void store(Json& state, std::string_view actor, std::string_view object_id) {
    auto result = run(state, actor, "item.store", object_payload(object_id));
    ASSERT_TRUE(result) << result.error().message;
}

// Works for any success type, as the value is never read. The leading :: is needed because plain
// testing names the enclosing namespace here.
template <class T>
::testing::AssertionResult fails_with(const std::expected<T, DomainError>& result, std::string_view code,
                                      std::string_view message) {
    if (result) return ::testing::AssertionFailure() << "succeeded, expected " << code << " " << message;
    if (result.error().code != code || result.error().message != message) {
        return ::testing::AssertionFailure() << "failed with " << result.error().code << " "
                                             << result.error().message << ", expected " << code << " " << message;
    }
    return ::testing::AssertionSuccess();
}

// The kinds of the audit entries, oldest first.
inline std::vector<std::string> audit_kinds(const Json& state) {
    std::vector<std::string> kinds;
    for (const Json& entry : member_or_null(state, "audit")) kinds.push_back(member_or_null(entry, "kind").get<std::string>());
    return kinds;
}

// Reads through a const state, so looking for a missing entry cannot add one.
inline const Json& runtime(const Json& state, std::string_view id) {
    return member_or_null(member_or_null(state, "runtime_objects"), id);
}

}  // namespace corvalen::domain::testing

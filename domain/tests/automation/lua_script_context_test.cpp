/*
 * Builds the state that a Lua script may read and checks what is kept out of it. The source
 * session is filled with recognisable private values, and the finished context is searched for
 * them as text as well as member by member. The view is that of a freshly made spectator and not
 * of the actor, so even a GM's script does not see GM-only content.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/lua_script_context.h"
#include "gimmick_world.h"

namespace corvalen::domain {
namespace {

using namespace testing;

Json private_session() {
    Json state = gimmick_session();
    state["document"]["objects"]["vault"] = json(R"({"id": "vault", "kind": "mesh", "parent_id": "root",
        "components": {"visibility": {"audience": {"scope": "gm"}}}})");
    state["characters"] = json(R"({
        "c_hero": {"id": "c_hero", "owner": "id_pl", "name": "hero"},
        "c_npc": {"id": "c_npc", "name": "npc"},
        "c_secret": {"id": "c_secret", "owner": "id_gm", "stowed": true, "audience": {"scope": "gm"}}})");
    state["handouts"] = json(R"({"h_gm": {"id": "h_gm", "title": "secret map"}})");
    state["leases"] = json(R"({"lease_1": {"id": "lease_1", "object_ids": ["door"], "token": "lease-token-123"}})");
    // The same marker goes into each withheld member, so one text search over the context finds a
    // leak from whichever member it came.
    for (const char* key : {"audit", "operations", "participant_operation_revisions", "resource_acl", "preferences",
                            "personal_notes", "messages", "dice_jobs", "_peer_host", "_asset_use_sources",
                            "_chat_receipt_index"}) {
        state[key] = Json::object({{"marker", "withheld-value"}});
    }
    state["participants"]["p_pl"]["private_notes"] = "withheld-value";
    state["variables"] = json(R"({"session": {"hp": 3}})");
    state["scene_states"] = json(R"({"cellar": {"variables": {"dark": true}}})");
    return state;
}

TEST(LuaScriptContext, WithholdsPrivateState) {
    const Json state = private_session();
    auto context = lua_script_context(state, participant(state, "p_gm"), "cellar");
    ASSERT_TRUE(context.has_value()) << context.error().message;
    const std::string text = compact(*context);
    EXPECT_EQ(text.find("withheld-value"), std::string::npos) << text;
    EXPECT_EQ(text.find("lease-token-123"), std::string::npos);
    EXPECT_EQ(text.find("secret map"), std::string::npos);
    for (const auto& [key, value] : context->items()) EXPECT_FALSE(key.starts_with("_")) << key;
    // Withheld members are still present as empty values of their usual kind, so a script can go
    // through them without a check for null.
    EXPECT_EQ((*context)["messages"], Json::array());
    EXPECT_EQ((*context)["personal_notes"], Json::object());
    EXPECT_EQ((*context)["leases"]["lease_1"], json(R"({"id": "lease_1", "object_ids": ["door"]})"));

    EXPECT_FALSE((*context)["document"]["objects"].contains("vault"));
    EXPECT_TRUE((*context)["document"]["objects"].contains("door"));
    EXPECT_TRUE((*context)["document"].contains("lua_scripts"));
    EXPECT_FALSE((*context)["characters"].contains("c_secret"));
    // Owners are given as participant ids: "id_pl" becomes "p_pl". "c_npc" has no owner and gets
    // an empty list.
    EXPECT_EQ((*context)["condition_context"],
              json(R"({"actor_id": "p_gm", "owners": {"c_hero": ["p_pl"], "c_npc": []}})"));
    // The scene passed in replaces the active one in the context alone, and its variables appear
    // under "scene"; the session itself stays in "hall".
    EXPECT_EQ((*context)["active_scene_id"], "cellar");
    EXPECT_EQ((*context)["variables"], json(R"({"scene": {"dark": true}, "session": {"hp": 3}})"));
    EXPECT_EQ(state["active_scene_id"], "hall");
}

TEST(LuaScriptContext, TheReaderIsANewSpectatorEachTime) {
    const Json state = private_session();
    auto first = lua_script_context(state, nullptr, std::nullopt);
    auto second = lua_script_context(state, nullptr, std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["condition_context"]["actor_id"], nullptr);
    EXPECT_EQ((*first)["active_scene_id"], nullptr);
    std::string reader;
    for (const auto& [key, record] : (*first)["participants"].items()) {
        if (key.starts_with("script_reader_")) reader = key;
    }
    // The id is the prefix followed by 32 characters, and it differs from one build to the next,
    // so it has to be looked up by its prefix.
    ASSERT_EQ(reader.size(), std::string("script_reader_").size() + 32);
    const Json& record = (*first)["participants"][reader];
    EXPECT_EQ(record["role"], "spectator");
    EXPECT_EQ(record["scene_id"], nullptr);
    EXPECT_TRUE(record["identity_id"].get<std::string>().starts_with("script_identity_"));
    EXPECT_FALSE((*second)["participants"].contains(reader));
    EXPECT_FALSE((*first)["participants"]["p_pl"].contains("identity_id"));
}

TEST(LuaScriptContext, TimedBuildsCountAndAddTheirTime) {
    const Json state = private_session();
    const Json actor = participant(state, "p_gm");
    auto reading = std::make_shared<std::chrono::nanoseconds>(0);
    // Each reading moves this clock on by 1.5 ms, so a build that reads it at its start and end
    // measures 1.5 ms, and two builds add up to 3.0. The shared pointer keeps one counter for all
    // copies of the function.
    RunTiming timing = start_run_timing([reading] { return *reading += std::chrono::microseconds(1500); });
    LuaContextRequest request{state, actor, "hall", timing, std::nullopt};
    ASSERT_TRUE(build_lua_context_timed(request).has_value());
    ASSERT_TRUE(build_lua_context_timed(request).has_value());
    EXPECT_EQ(timing.context_count, 2u);
    EXPECT_DOUBLE_EQ(timing.context_ms, 3.0);
    EXPECT_FALSE(request.error);
}

}  // namespace
}  // namespace corvalen::domain

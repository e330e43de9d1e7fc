#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/action_executor.h"
#include "gimmick_world.h"

namespace corvalen::domain {
namespace {

using namespace testing;

constexpr std::int64_t kNow = 5'000;

std::expected<std::vector<Json>, DomainError> run(Json& state, const Json& action) {
    return execute_action(state, participant(state, "p_gm"), action, kNow, {});
}

Json world_with_item() {
    Json state = gimmick_session();
    state["items"] = json(R"({"crate": {"id": "crate", "object_ids": ["crate"]}})");
    return state;
}

TEST(ActionExecutor, RefusalsWithTheirExactErrors) {
    struct Case {
        const char* action;
        DomainError error;
    };
    const Case cases[] = {
        {R"({"type": "event.emit", "event": {"type": "custom.x"}})", {"unsupported_action", "未対応Action: event.emit"}},
        {R"({"type": "effect.play2"})", {"unsupported_action", "未対応Action: effect.play2"}},
        {R"({"type": "object.set_transform", "target_object_id": "crate"})",
         {"not_authorized", "収納中のアイテムです。先に取り出してください"}},
        {R"({"type": "object.attach", "target_object_id": "door", "parent_id": "crate"})",
         {"not_authorized", "収納中のアイテムです。先に取り出してください"}},
        {R"({"type": "object.attach", "target_object_id": "door", "parent_id": "door"})",
         {"invalid_hierarchy", "階層が循環します"}},
        {R"({"type": "object.attach", "target_object_id": "door", "parent_id": "lamp"})",
         {"invalid_hierarchy", "階層が循環します"}},
        {R"({"type": "object.attach", "target_object_id": "root", "parent_id": "lamp"})",
         {"not_authorized", "rootは移動できません"}},
        {R"({"type": "object.despawn", "target_object_id": "root"})", {"not_authorized", "rootは削除できません"}},
        {R"({"type": "object.despawn", "target_object_id": "ghost"})", {"not_found", "物体がありません"}},
        {R"({"type": "object.animate_transform", "target_object_id": "door", "duration_ms": 1.5,
             "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})",
         {"invalid_duration", "animation durationは1msから24時間です"}},
        {R"({"type": "state.set", "scope": "global", "key": ""})", {"invalid_command", "keyが必要です"}},
        {R"({"type": "state.set", "scope": "global", "key": "k"})", {"invalid_scope", "不正な状態スコープです"}},
        {R"({"type": "state.increment", "scope": "session", "key": "k", "value": "1"})",
         {"invalid_value", "加算値が不正です"}},
        {R"({"type": "state.set", "scope": "session", "key": "k", "value": null})",
         {"invalid_value", "実行変数は真偽値・文字列・数値です"}},
        {R"({"type": "audio.play", "channel": "BGM1", "asset_id": "a"})", {"invalid_channel", "不正な音楽チャンネルです"}},
        {R"({"type": "audio.stop", "fade_ms": 1.5})", {"invalid_duration", "フェード時間は0〜60000msの整数です"}},
        {R"({"type": "audio.set_volume", "channel": "se"})", {"invalid_volume", "音量は0から1です"}},
        {R"({"type": "audio.set_loop", "loop": true})", {"unsupported_action", "未対応Action: audio.set_loop"}},
        {R"({"type": "effect.play", "asset_id": "a", "duration_ms": 86400001})",
         {"invalid_presentation", "演出時間は1msから24時間です"}},
        {R"({"type": "timeline.stop"})", {"invalid_command", "idが必要です"}},
        {R"({"type": "player.teleport", "position": [0, 0]})", {"invalid_transform", "移動先座標が不正です"}},
        {R"({})", {"invalid_command", "typeが必要です"}},
    };
    for (const Case& c : cases) {
        Json state = world_with_item();
        auto result = run(state, json(c.action));
        ASSERT_FALSE(result.has_value()) << c.action;
        EXPECT_EQ(result.error(), c.error) << c.action;
    }
}

TEST(ActionExecutor, VariableLimits) {
    Json state = gimmick_session();
    const auto set = [&](std::string key, Json value) {
        Json action = json(R"({"type": "state.set", "scope": "session"})");
        action["key"] = std::move(key);
        action["value"] = std::move(value);
        return run(state, action);
    };
    const DomainError too_long{"limit_exceeded", "変数の名前または値が長すぎます"};
    EXPECT_TRUE(set(std::string(128, 'k'), 1));
    EXPECT_EQ(set(std::string(129, 'k'), 1).error(), too_long);
    EXPECT_TRUE(set("s", std::string(8190, 'v')));  // 8192 bytes with its quotes
    EXPECT_EQ(set("s", std::string(8191, 'v')).error(), too_long);
    // The length is checked before the kind.
    Json big = Json::array();
    for (int i = 0; i < 5000; ++i) big.push_back(1);
    EXPECT_EQ(set("s", big).error(), too_long);

    Json map = Json::object();
    for (int i = 0; i < 1024; ++i) map["v" + std::to_string(i)] = 0;
    state["variables"]["session"] = map;
    EXPECT_TRUE(set("v0", 5));
    EXPECT_EQ(set("v_new", 5).error(), (DomainError{"limit_exceeded", "実行変数の上限です"}));
}

TEST(ActionExecutor, IncrementStoresFloatsAndRaisesOnChangeOnly) {
    Json state = gimmick_session();
    state["variables"] = json(R"({"session": {"five": 5, "big": 1.7976931348623157e308}})");
    auto raised = run(state, json(R"({"type": "state.increment", "scope": "session", "key": "five", "value": 0})"));
    ASSERT_TRUE(raised.has_value());
    ASSERT_EQ(raised->size(), 1u);
    EXPECT_EQ(compact((*raised)[0]),
              R"({"payload":{"key":"five","previous":5,"scope":"session","value":5.0},"type":"state.changed"})");
    EXPECT_TRUE(state["variables"]["session"]["five"].is_number_float());
    EXPECT_TRUE(run(state, json(R"({"type": "state.increment", "scope": "session", "key": "five", "value": 0})"))->empty());
    EXPECT_EQ(run(state, json(R"({"type": "state.increment", "scope": "session", "key": "big", "value": 1e308})")).error(),
              (DomainError{"invalid_value", "計算結果が数値範囲を超えています"}));
}

TEST(ActionExecutor, SpawnAttachAndDespawn) {
    Json state = gimmick_session();
    auto spawned = run(state, json(R"({"type": "object.spawn", "template_object_id": "lamp"})"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
    ASSERT_EQ(spawned->size(), 1u);
    const std::string id = (*spawned)[0]["object_id"].get<std::string>();
    EXPECT_EQ((*spawned)[0]["type"], "custom.object_spawned");
    EXPECT_EQ(state["runtime_spawned"][id]["parent_id"], "root");

    ASSERT_TRUE(run(state, json(R"({"type": "object.attach", "target_object_id": "crate", "parent_id": "root"})")));
    EXPECT_EQ(state["runtime_objects"]["crate"]["parent_id"], "root");
    ASSERT_TRUE(run(state, json(R"({"type": "object.despawn", "target_object_id": "crate"})")));
    EXPECT_EQ(run(state, json(R"({"type": "object.despawn", "target_object_id": "crate"})")).error(),
              (DomainError{"not_found", "物体がありません"}));

    Json full = gimmick_session();
    for (int i = 0; i < 9996; ++i) full["runtime_spawned"]["s" + std::to_string(i)] = Json::object();
    EXPECT_EQ(run(full, json(R"({"type": "object.spawn", "template_object_id": "lamp"})")).error(),
              (DomainError{"limit_exceeded", "Object上限です"}));
}

TEST(ActionExecutor, SkipAudioAndHiddenObjects) {
    Json state = gimmick_session();
    // Skipped audio changes nothing, however wrong the rest of it is.
    auto skipped = run(state, json(R"({"type": "audio.play", "_skip_audio": true, "channel": 7})"));
    ASSERT_TRUE(skipped.has_value());
    EXPECT_TRUE(skipped->empty());
    ASSERT_TRUE(run(state, json(R"({"type": "object.set_visible", "target_object_id": "lamp", "visible": "yes"})")));
    EXPECT_EQ(state["runtime_objects"]["lamp"]["components"]["visibility"]["render_enabled"], false);
    auto animated = run(state, json(R"({"type": "object.animate_transform", "target_object_id": "door",
        "duration_ms": 86400000, "_manual_scene_scope": true,
        "transform": {"position": [1, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})"));
    ASSERT_TRUE(animated.has_value());
    ASSERT_EQ(state["animations"].size(), 1u);
    const Json& animation = state["animations"].begin().value();
    EXPECT_EQ(animation["easing"], "linear");
    EXPECT_EQ(animation["scope"], "session");
    EXPECT_EQ(animation["scene_id"], "hall");
    EXPECT_EQ(animation["due_at"], kNow + 86'400'000);
}

TEST(ActionExecutor, AudioActionsStoreTheirAudience) {
    Json state = gimmick_session();
    ASSERT_TRUE(run(state, json(R"({"type": "audio.play", "channel": "se", "asset_id": "bell",
        "audience": {"scope": "gm"}, "source_message_id": "m1"})")));
    const Json& se = state["audio"]["se"];
    EXPECT_EQ(se["audience"], json(R"({"scope": "gm"})"));
    EXPECT_EQ(se["source_message_id"], "m1");
    EXPECT_EQ(se["loop"], false);
    EXPECT_EQ(se["kind"], "se");
    EXPECT_EQ(se["fade_ms"], 50);
    ASSERT_TRUE(run(state, json(R"({"type": "audio.play", "asset_id": "theme", "audience": {"scope": "gm"}})")));
    EXPECT_EQ(state["audio"]["bgm1"]["audience"], json(R"({"scope": "gm"})"));
    EXPECT_EQ(state["audio"]["bgm1"]["loop"], true);
}

}  // namespace
}  // namespace corvalen::domain

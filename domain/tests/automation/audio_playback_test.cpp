/*
 * Drives play_audio with JSON payloads on an in-memory session and reads the outcome back through
 * scene_audio_state and current_audio_volume. The time is passed in as a number of milliseconds,
 * so a fade is checked by asking for the volume at a chosen moment instead of waiting. Within a
 * test later calls build on the state left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include "automation_fixture.h"
#include "corvalen/domain/audio_playback.h"
#include "corvalen/domain/scene_state.h"

namespace corvalen::domain {
namespace {

using testing::json;

constexpr std::int64_t kT = 10'000;

TEST(AudioPlayback, FadeLengthsAndChannels) {
    struct Case {
        const char* payload;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"asset_id": "a", "fade_ms": 60000})", true},  {R"({"asset_id": "a", "fade_ms": 60001})", false},
        {R"({"asset_id": "a", "fade_ms": -1})", false},    {R"({"asset_id": "a", "fade_ms": 1.5})", false},
        {R"({"asset_id": "a", "fade_ms": null})", false},  {R"({"asset_id": "a", "channel": 3})", true},
        {R"({"asset_id": "a", "volume": 1.0001})", false}, {R"({"asset_id": "a", "volume": 0})", true},
    };
    // A new session per case keeps an accepted payload from influencing the next one.
    for (const Case& c : cases) {
        Json state = testing::automation_session();
        EXPECT_EQ(play_audio(state, "audio.play", json(c.payload), kT, "hall").has_value(), c.accepted) << c.payload;
    }
}

TEST(AudioPlayback, PlayFadesInStopFadesOut) {
    Json state = testing::automation_session();
    auto played = play_audio(state, "audio.play", json(R"({"asset_id": "a", "volume": 0.8, "fade_ms": 1000})"), kT,
                             "hall");
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(*played, json(R"({"channel": "bgm1"})"));
    const Json entry = scene_audio_state(state, "hall")["bgm1"];
    // Halfway through the 1000 ms fade the volume is 0.8 * 500 / 1000 = 0.4; past its end it stays
    // at 0.8.
    EXPECT_DOUBLE_EQ(current_audio_volume(entry, kT), 0.0);
    EXPECT_DOUBLE_EQ(current_audio_volume(entry, kT + 500), 0.4);
    EXPECT_DOUBLE_EQ(current_audio_volume(entry, kT + 2000), 0.8);

    // Stopping mid-fade has to start from the volume reached, 0.4, not from the 0.8 aimed at, or
    // the sound would jump.
    ASSERT_TRUE(play_audio(state, "audio.stop", json(R"({})"), kT + 500, "hall"));
    const Json stopped = scene_audio_state(state, "hall")["bgm1"];
    EXPECT_DOUBLE_EQ(stopped["fade_from_volume"].get<double>(), 0.4);
    EXPECT_EQ(stopped["playing"], false);

    const Json before = state;
    // Stopping a channel that never played succeeds and writes nothing.
    ASSERT_TRUE(play_audio(state, "audio.stop", json(R"({"channel": "se"})"), kT, "hall"));
    EXPECT_EQ(state, before);
}

TEST(AudioPlayback, LoopSwitching) {
    Json state = testing::automation_session();
    ASSERT_TRUE(play_audio(state, "audio.play", json(R"({"asset_id": "a"})"), kT, "hall"));
    ASSERT_TRUE(play_audio(state, "audio.set_loop", json(R"({"loop": false})"), kT + 5, "hall"));
    EXPECT_EQ(scene_audio_state(state, "hall")["bgm1"]["loop_disabled_at"], kT + 5);
    ASSERT_TRUE(play_audio(state, "audio.set_loop", json(R"({"loop": true})"), kT + 6, "hall"));
    EXPECT_FALSE(scene_audio_state(state, "hall")["bgm1"].contains("loop_disabled_at"));
    // On a channel that never played, the call creates an entry that is not playing and carries no
    // loop_disabled_at.
    ASSERT_TRUE(play_audio(state, "audio.set_loop", json(R"({"loop": false, "channel": "bgm2"})"), kT, "hall"));
    EXPECT_EQ(scene_audio_state(state, "hall")["bgm2"],
              json(R"({"audience": {"include_gm": false, "scope": "all"}, "id": "bgm2", "loop": false, "playing": false})"));
    EXPECT_EQ(play_audio(state, "audio.set_loop", json(R"({"loop": 1})"), kT, "hall").error(),
              (DomainError{"invalid_value", "ループはtrue/falseで指定してください"}));
}

}  // namespace
}  // namespace corvalen::domain

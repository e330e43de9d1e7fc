/*
 * Covers the rules for one scene's audio, variables, object membership and first-time setup.
 * Pausing turns absolute start times into offsets and remaining fade time, and resuming turns them
 * back into start times at the new clock value. The accessors choose between the live top-level
 * copy and the one stored under scene_states, depending on which scene is active, and setup writes
 * through both where needed. Times are passed in as integers, so each expected value can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corvalen/domain/scene_state.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Pausing edits its argument in place, so this wrapper parses, pauses and returns the value,
// letting a table row be checked in one expression.
Json paused(const char* audio, std::int64_t now) {
    Json value = json(audio);
    pause_scene_audio(value, now);
    return value;
}

// The volume moves linearly from fade_from_volume to volume, with progress held between 0 and 1.
// At 1500, a fade of 1000 ms begun at 1000 is half done, so 0 to 1 gives 0.5; at 500 it has not
// begun and at 9000 it is complete.
TEST(CurrentAudioVolume, FadesOnlyOverAnIntegerFade) {
    struct Case {
        const char* entry;
        std::int64_t now;
        double volume;
    };
    // Missing members have their own defaults. Without a start time the fade stays at its first
    // value, even at 9000. Without fade_from_volume it begins at the target, so 0.8 stays 0.8. A
    // fade length of 1000.0 or 0 means no fade, and a volume given as a string reads as 0.
    const std::vector<Case> cases = {
        {"{}", 0, 0.0},
        {R"({"volume": 1})", 0, 1.0},
        {R"({"volume": "1"})", 0, 0.0},
        {R"({"volume": 1.0, "fade_ms": 1000, "fade_from_volume": 0, "fade_started_at": 1000})", 1500, 0.5},
        {R"({"volume": 1.0, "fade_ms": 1000, "fade_from_volume": 0, "fade_started_at": 1000})", 500, 0.0},
        {R"({"volume": 1.0, "fade_ms": 1000, "fade_from_volume": 0, "fade_started_at": 1000})", 9000, 1.0},
        {R"({"volume": 1.0, "fade_ms": 1000, "fade_from_volume": 0})", 9000, 0.0},
        {R"({"volume": 0.8, "fade_ms": 1000, "fade_started_at": 0})", 500, 0.8},
        {R"({"volume": 1.0, "fade_ms": 1000.0, "fade_from_volume": 0, "fade_started_at": 0})", 500, 1.0},
        {R"({"volume": 1.0, "fade_ms": 0, "fade_from_volume": 0, "fade_started_at": 0})", 500, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_DOUBLE_EQ(current_audio_volume(json(c.entry), c.now), c.volume);
    }
}

// After 500 ms of play the offset grows from 200 to 700. The fade is half done, so it restarts
// from 0.5 with 500 ms left. The loop was switched off 300 ms ago, which is stored as elapsed time
// because the clock keeps moving during a pause. Both start times become null, and unknown members
// such as "custom" are kept.
TEST(PauseSceneAudio, FreezesPlayPositionFadeAndLoopOff) {
    const Json audio = paused(R"({"bgm1": {"playing": true, "started_at": 1000, "offset_ms": 200, "volume": 1.0,
        "fade_ms": 1000, "fade_started_at": 1000, "fade_from_volume": 0, "loop_disabled_at": 1200, "custom": "kept"}})",
                              1500);
    EXPECT_EQ(compact(audio),
              R"({"bgm1":{"custom":"kept","fade_from_volume":0.5,"fade_ms":500,"fade_started_at":null,"loop_disabled_at":1200,)"
              R"("loop_disabled_elapsed_ms":300,"offset_ms":700,"playing":true,"started_at":null,"volume":1.0}})");
}

// A non-looping "se" is dropped on pause, since a one-shot sound is not to be played again. With
// loop_disabled_at present it was a loop that has been switched off, so it stays and records 10 -
// 4 = 6 ms elapsed.
TEST(PauseSceneAudio, Cases) {
    struct Case {
        const char* name;
        const char* audio;
        std::int64_t now;
        const char* result;
    };
    // The offset advances when the entry is playing or has an integer fade: the stopped entry
    // moves to 40 with 60 ms of fade left at volume 0.4, while the one with neither keeps 5. Start
    // times later than now add nothing, and fractional times are treated as absent. The last row
    // checks that sums beyond the 64-bit range stop at the largest value instead of wrapping.
    const std::vector<Case> cases = {
        {"finished se dropped", R"({"se": {"loop": false}, "bgm1": {}})", 10,
         R"({"bgm1":{"fade_from_volume":0.0,"fade_ms":0,"fade_started_at":null,"started_at":null}})"},
        {"switched-off se stays", R"({"se": {"loop": false, "loop_disabled_at": 4}})", 10,
         R"({"se":{"fade_from_volume":0.0,"fade_ms":0,"fade_started_at":null,"loop":false,"loop_disabled_at":4,"loop_disabled_elapsed_ms":6,"started_at":null}})"},
        {"a stopped entry still fading advances", R"({"env": {"playing": false, "started_at": 0, "fade_ms": 100, "fade_started_at": 0, "fade_from_volume": 0, "volume": 1}})", 40,
         R"({"env":{"fade_from_volume":0.4,"fade_ms":60,"fade_started_at":null,"offset_ms":40,"playing":false,"started_at":null,"volume":1}})"},
        {"no fade and not playing keeps offset", R"({"env": {"started_at": 0, "offset_ms": 5}})", 40,
         R"({"env":{"fade_from_volume":0.0,"fade_ms":0,"fade_started_at":null,"offset_ms":5,"started_at":null}})"},
        {"times in the future add nothing", R"({"env": {"playing": true, "started_at": 90, "fade_ms": 10, "fade_started_at": 90}})", 40,
         R"({"env":{"fade_from_volume":0.0,"fade_ms":10,"fade_started_at":null,"offset_ms":0,"playing":true,"started_at":null}})"},
        {"a fractional fade counts as none", R"({"env": {"fade_ms": 500.5, "fade_started_at": 0, "volume": 2}})", 40,
         R"({"env":{"fade_from_volume":2.0,"fade_ms":0,"fade_started_at":null,"started_at":null,"volume":2}})"},
        {"a fractional start reads as absent", R"({"env": {"playing": true, "started_at": 1.5, "offset_ms": 1}})", 40,
         R"({"env":{"fade_from_volume":0.0,"fade_ms":0,"fade_started_at":null,"offset_ms":1,"playing":true,"started_at":null}})"},
        {"an entry that is no object is left", R"({"env": [1, 2]})", 40, R"({"env":[1,2]})"},
        {"extreme times saturate",
         R"({"env": {"playing": true, "started_at": -9223372036854775808, "offset_ms": 9223372036854775807, "fade_ms": -9223372036854775808, "fade_started_at": -9223372036854775808}})",
         9223372036854775807,
         R"({"env":{"fade_from_volume":0.0,"fade_ms":0,"fade_started_at":null,"offset_ms":9223372036854775807,"playing":true,"started_at":null}})"},
    };
    // Comparing text also pins the number form: fade_from_volume is written as a float (0.0),
    // fade_ms as an integer, and the entry's own volume keeps the form it came in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact(paused(c.audio, c.now)), c.result);
    }
    // Audio that is not an object at all passes through unchanged.
    Json not_audio = json("[1]");
    pause_scene_audio(not_audio, 5);
    EXPECT_EQ(compact(not_audio), "[1]");
}

// The first pause sets both start times to null, so a second one finds no elapsed time to add to
// the offset or the fade. loop_disabled_at is not cleared, so its elapsed time is counted again
// from 100: 300 at 400, then 800 at 900.
TEST(PauseSceneAudio, TwiceKeepsTheFirstPauseButRecountsLoopOff) {
    Json audio = json(R"({"bgm1": {"playing": true, "started_at": 0, "volume": 1.0, "fade_ms": 1000,
        "fade_started_at": 0, "fade_from_volume": 0.0, "loop_disabled_at": 100}})");
    pause_scene_audio(audio, 400);
    // A copy is needed because the next call overwrites the same value.
    const Json first = audio;
    pause_scene_audio(audio, 900);
    for (const char* key : {"offset_ms", "fade_ms", "fade_from_volume"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(json_equal(audio["bgm1"][key], first["bgm1"][key]));
    }
    EXPECT_EQ(compact(first["bgm1"]["loop_disabled_elapsed_ms"]), "300");
    EXPECT_EQ(compact(audio["bgm1"]["loop_disabled_elapsed_ms"]), "800");
}

// Every kept entry restarts at 10000, even "env", which was not playing. The fade continues from
// 0.4 with its remaining 600 ms. loop_disabled_at moves to 10000 - 300 = 9700, so the time since
// the loop was switched off does not include the pause, and the helper member is removed. The "se"
// entry has no loop member, which counts as not looping, so it is gone.
TEST(ResumeSceneAudio, RestartsEveryEntryAndContinuesAFade) {
    Json audio = json(R"({"se": {}, "bgm1": {"playing": true, "started_at": 0, "volume": 1.0, "fade_ms": 1000,
        "fade_started_at": 0, "fade_from_volume": 0.0, "loop_disabled_at": 100}, "env": {}})");
    pause_scene_audio(audio, 400);
    resume_scene_audio(audio, 10000);
    EXPECT_EQ(compact(audio),
              R"({"bgm1":{"fade_from_volume":0.4,"fade_ms":600,"fade_started_at":10000,"loop_disabled_at":9700,)"
              R"("offset_ms":400,"playing":true,"started_at":10000,"volume":1.0},)"
              R"("env":{"fade_from_volume":0.0,"fade_ms":0,"fade_started_at":10000,"started_at":10000}})");
    // At 10300 half of the remaining 600 ms has passed, so the volume is halfway between 0.4 and
    // 1.0.
    EXPECT_DOUBLE_EQ(current_audio_volume(audio["bgm1"], 10300), 0.7);
    // Resuming drops one-shot sounds too, even when no pause came before. The string "yes" does
    // not count as looping.
    Json finished = json(R"({"se": {"loop": "yes"}})");
    resume_scene_audio(finished, 1);
    EXPECT_EQ(compact(finished), "{}");
}

// For the active s1 the live audio wins over the older stored copy. An absent id reads the entry
// under the empty key while another scene is active, and an unknown scene reads as null. Writing
// to s1 updates both copies, but writing to s2 must leave the live one alone.
TEST(SceneAudioState, ActiveSceneReadsTheLiveCopy) {
    Json state = json(R"({"active_scene_id": "s1", "audio": {"live": 1},
        "scene_states": {"s1": {"audio": {"stored": 1}}, "": {"audio": {"blank": 1}}}})");
    EXPECT_EQ(compact(scene_audio_state(state, "s1")), R"({"live":1})");
    EXPECT_EQ(compact(scene_audio_state(state, std::nullopt)), R"({"blank":1})");
    EXPECT_EQ(compact(scene_audio_state(state, "s9")), "null");
    scene_audio_state_mut(state, "s1", json(R"({"new": 1})"));
    scene_audio_state_mut(state, "s2", json(R"({"other": 1})"));
    EXPECT_EQ(compact(state["audio"]), R"({"new":1})");
    EXPECT_EQ(compact(state["scene_states"]["s1"]["audio"]), R"({"new":1})");
    EXPECT_EQ(compact(state["scene_states"]["s2"]["audio"]), R"({"other":1})");

    // The state has no variables member yet, so the write has to create it along with its "scene"
    // part.
    set_scene_variables(state, "s1", json(R"({"hp": 3})"));
    EXPECT_EQ(compact(state["variables"]), R"({"scene":{"hp":3}})");
    EXPECT_EQ(compact(active_scene_variables(state, "s1")), R"({"hp":3})");

    // With no scene active, the id-less scene is the active one.
    Json idle = json(R"({"audio": {"live": 1}})");
    EXPECT_EQ(compact(scene_audio_state(idle, std::nullopt)), R"({"live":1})");
    // The value is stored as given, here an array, in both the live and the stored copy.
    set_scene_variables(idle, std::nullopt, json("[]"));
    EXPECT_EQ(compact(idle), R"({"audio":{"live":1},"scene_states":{"":{"variables":[]}},"variables":{"scene":[]}})");
}

// An object belongs to the scene its parent chain leads to: leaf goes through mid to top, which
// names s1. Runtime-spawned entries are looked up before the document, so "free" is in s2 and not
// sceneless.
TEST(SessionObjectInScene, Membership) {
    const Json state = json(R"({"document": {"objects": {
        "top": {"scene_id": "s1"}, "mid": {"parent_id": "top"}, "leaf": {"parent_id": "mid"},
        "free": {}, "a": {"parent_id": "b"}, "b": {"parent_id": "a", "scene_id": "s1"},
        "stray": {"parent_id": "nowhere"}, "other": {"scene_id": "s2", "parent_id": "top"}}},
        "runtime_spawned": {"spawned": {"parent_id": "mid"}, "free": {"scene_id": "s2"}}})");
    struct Case {
        const char* id;
        std::optional<std::string_view> scene;
        bool in;
    };
    // Broken chains belong nowhere: a and b are each other's parents, so "a" is not in s1 although
    // b names it, and stray's parent does not exist. "other" names s2 but hangs under an object of
    // s1, so it is in neither scene. A missing object is not in the absent scene either.
    const std::vector<Case> cases = {
        {"leaf", "s1", true},   {"leaf", std::nullopt, false}, {"leaf", "s2", false},
        {"spawned", "s1", true}, {"free", "s2", true},         {"free", std::nullopt, false},
        {"a", "s1", false},     {"stray", "s1", false},        {"other", "s1", false},
        {"other", "s2", false}, {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(session_object_in_scene(state, c.id, c.scene), c.in);
    }
}

// The preset for s1 overrides six objects on purpose, of which only "box" and "spawned_in_s1" may
// be applied. "item_box" is also listed under items, "elsewhere" is in s2, "sceneless" has no
// scene and "missing" does not exist. The audio mixes usable settings with a null and an array.
// The active scene is s0, so setting up s1 has to leave the live copies alone.
Json scene_world() {
    return json(R"({"active_scene_id": "s0", "audio": {}, "variables": {"session": {"k": 1}},
        "items": {"item_box": {}},
        "runtime_objects": {"old": {"x": 1}},
        "runtime_spawned": {"spawned_in_s1": {"scene_id": "s1"}},
        "document": {"objects": {"box": {"scene_id": "s1"}, "item_box": {"scene_id": "s1"},
                                 "elsewhere": {"scene_id": "s2"}, "sceneless": {}},
          "scene_presets": {"s1": {
            "object_overrides": {"box": {"o": 1}, "item_box": {"o": 2}, "elsewhere": {"o": 3},
                                 "sceneless": {"o": 4}, "spawned_in_s1": {"o": 5}, "missing": {"o": 6}},
            "variables": {"v": 1},
            "audio": {"bgm1": {"volume": 0.5}, "se": {"src": "x"}, "bgm2": null, "env": [1]}}}}})");
}

// Overrides are merged into runtime_objects, so "old" survives, unlike in a session's first setup.
// Preset audio is laid over the stored channel: "se" gains src but keeps its stored loop of true.
// A null preset still starts the channel, while the array for "env" is skipped and leaves the
// stored entry as it was.
TEST(InitSceneState, CopiesTheScenesOwnOverridesVariablesAndAudio) {
    Json state = scene_world();
    // Indexing creates the missing scene_states and s1 levels, since scene_world() has none.
    state["scene_states"]["s1"]["audio"] = json(R"({"se": {"loop": true}, "env": {"keep": 1}, "bgm2": {"loop": false}})");
    init_scene_state(state, "s1", false, 77);
    EXPECT_EQ(compact(state["runtime_objects"]), R"({"box":{"o":1},"old":{"x":1},"spawned_in_s1":{"o":5}})");
    Json& scene = state["scene_states"]["s1"];
    EXPECT_EQ(compact(scene["variables"]), R"({"v":1})");
    EXPECT_EQ(compact(scene["initialized"]), "true");
    EXPECT_EQ(compact(scene["running"]), "false");
    Json& audio = scene["audio"];
    // Each started channel gets an event id of "audio_" plus 32 characters, 38 in total. It is
    // removed after the check so that the rest can be compared as fixed text.
    for (const char* channel : {"bgm1", "bgm2", "se"}) {
        SCOPED_TRACE(channel);
        ASSERT_TRUE(audio[channel]["event_id"].is_string());
        EXPECT_EQ(audio[channel]["event_id"].get<std::string>().rfind("audio_", 0), 0u);
        EXPECT_EQ(audio[channel]["event_id"].get<std::string>().size(), 38u);
        audio[channel].erase("event_id");
    }
    EXPECT_EQ(compact(audio), R"({"bgm1":{"loop":true,"started_at":77,"volume":0.5},"bgm2":{"loop":false,"started_at":77},)"
                              R"("env":{"keep":1},"se":{"loop":true,"src":"x","started_at":77}})");
    // Not the active scene: the live copies are untouched.
    EXPECT_EQ(compact(state["audio"]), "{}");
    EXPECT_EQ(compact(state["variables"]), R"({"session":{"k":1}})");
}

// With nothing stored for the channel, "se" defaults to not looping, whereas bgm1 in the test
// above defaults to looping.
TEST(InitSceneState, NewSoundEffectDoesNotLoopAndSkipAudioStillStores) {
    Json state = scene_world();
    init_scene_state(state, "s1", false, 1);
    EXPECT_EQ(compact(state["scene_states"]["s1"]["audio"]["se"]["loop"]), "false");

    // Here s1 is active and audio is skipped, so the live audio is stored for the scene with no
    // preset channel added. The variables reach both the live and the stored copy, and the session
    // variables stay.
    Json skipped = scene_world();
    skipped["active_scene_id"] = "s1";
    skipped["audio"] = json(R"({"live": {"volume": 1}})");
    init_scene_state(skipped, "s1", true, 1);
    EXPECT_EQ(compact(skipped["scene_states"]["s1"]),
              R"({"audio":{"live":{"volume":1}},"initialized":true,"running":false,"variables":{"v":1}})");
    EXPECT_EQ(compact(skipped["variables"]), R"({"scene":{"v":1},"session":{"k":1}})");
}

// A scene counts as existing only if it has a preset, so the empty id is refused even though its
// stored entry says initialized.
TEST(EnsureSceneInitialized, OnlyExistingScenesAndOnlyOnce) {
    Json state = scene_world();
    state["scene_states"][""]["initialized"] = true;
    EXPECT_EQ(ensure_scene_initialized(state, "", 1), std::nullopt);
    EXPECT_EQ(ensure_scene_initialized(state, "nope", 1), std::nullopt);
    EXPECT_EQ(ensure_scene_initialized(state, "s1", 1), std::optional<std::string>("s1"));
    // A second setup would issue a new event id, so an unchanged id proves that the later call
    // left the audio running.
    const std::string first_event = state["scene_states"]["s1"]["audio"]["bgm1"]["event_id"];
    EXPECT_EQ(ensure_scene_initialized(state, "s1", 2), std::optional<std::string>("s1"));
    EXPECT_EQ(state["scene_states"]["s1"]["audio"]["bgm1"]["event_id"], first_event);
}

// The lookup order is context, then participant, then active scene. A context value of null is an
// answer, namely no scene, and must not fall through to the active s1.
TEST(ContextSceneId, ContextWinsEvenWhenNull) {
    const Json state = json(R"({"active_scene_id": "s1"})");
    EXPECT_EQ(context_scene_id(state, json("{}"), json(R"({"_scene_id": null})")), std::nullopt);
    EXPECT_EQ(context_scene_id(state, json("{}"), json(R"({"_scene_id": "s3"})")), std::optional<std::string_view>("s3"));
    EXPECT_EQ(context_scene_id(state, json(R"({"scene_id": "s2"})"), json("{}")), std::optional<std::string_view>("s2"));
}

// Containers of a kind nothing writes there: no function may throw or abort.
TEST(SceneStateRules, MistypedContainers) {
    const std::vector<const char*> states = {
        R"({"active_scene_id": "s1", "scene_states": [], "variables": [], "participants": [], "audio": []})",
        R"({"active_scene_id": "s1", "scene_states": {"s1": []}, "variables": 4, "audio": {"bgm1": []}})",
        R"({"active_scene_id": "s1", "scene_states": {"s1": {"audio": [], "variables": []}}, "runtime_objects": []})",
    };
    for (const char* text : states) {
        SCOPED_TRACE(text);
        Json state = json(text);
        // The document and items are added so that s1 has a preset; without one there would be
        // nothing to set up.
        state["document"] = scene_world()["document"];
        state["items"] = scene_world()["items"];
        EXPECT_NO_THROW({
            (void)scene_audio_state(state, "s1");
            (void)scene_audio_state(state, "s2");
            (void)active_scene_variables(state, "s2");
            Json audio = scene_audio_state(state, "s1");
            pause_scene_audio(audio, 5);
            resume_scene_audio(audio, 6);
            scene_audio_state_mut(state, "s1", audio);
            set_scene_variables(state, "s2", json("{}"));
            init_scene_state(state, "s1", false, 7);
            (void)ensure_scene_initialized(state, "s1", 8);
        });
        // Setup has to repair the mistyped entry as well as survive it. Only "box" is applied,
        // because these states contain no spawned object.
        EXPECT_EQ(compact(state["scene_states"]["s1"]["initialized"]), "true");
        EXPECT_EQ(compact(state["runtime_objects"]), R"({"box":{"o":1}})");
    }
}

}  // namespace
}  // namespace corvalen::domain

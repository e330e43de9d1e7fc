// Timer and audio payloads.
#include <gtest/gtest.h>

#include "corvalen/protocol/payloads_audio.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::parse;

// Parses the text and runs one reader over it, handing back the reader's own result so a test can
// look at decoded fields and not just at the outcome. The return type is deduced, so one helper
// serves readers of different structs. The parsed document is a local that dies on return, so a
// result must hold its own strings and never point back into it.
template <class Reader>
auto read_text(Reader reader, std::string_view json) {
    const Json v = parse(json);
    return reader(InputValue::buffered(v));
}

TEST(TimerPayloads, Start) {
    // The duration is a signed 64-bit integer with no further range check, so 0 and -5 pass.
    // 9223372036854775807 is the largest that fits; one more is reported as an invalid value,
    // while 60000.0 is an invalid type although it is whole. A wrongly typed name is reported
    // ahead of the missing duration. A sequence may stop after its required first element, but an
    // empty one and one that is too long fail with different wording.
    expect_cases(read_timer_start, {
        {R"({"duration_ms": 60000})", "ok"},
        {R"({"duration_ms": -5})", "ok"},
        {R"({"duration_ms": 0})", "ok"},
        {R"({"duration_ms": 9223372036854775807})", "ok"},
        {R"({"duration_ms": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"duration_ms": 1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"duration_ms": 60000.0})", "invalid type: floating point `60000.0`, expected i64"},
        {R"({"duration_ms": null})", "invalid type: null, expected i64"},
        {R"({"name": "t"})", "missing field `duration_ms`"},
        {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
        {R"([1000])", "ok"},
        {R"([1000, null, "s"])", "ok"},
        {R"([1000, "a", "b", "c"])", "invalid length 4, expected 3 elements in sequence"},
        {R"([])", "invalid length 0, expected struct TimerStart with 3 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct TimerStart"},
    });
    // In the positional form a null still takes up its slot: it leaves the second field empty and
    // "s" lands in the third.
    auto r = read_text(read_timer_start, R"([-7, null, "s"])");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (TimerStart{-7, std::nullopt, "s"}));
}

TEST(TimerPayloads, Ref) {
    // An empty timer_id passes because only presence and type are checked here.
    expect_cases(read_timer_ref, {
        {R"({"timer_id": ""})", "ok"},
        {R"({})", "missing field `timer_id`"},
        {R"({"timer_id": null})", "invalid type: null, expected a string"},
        {R"(["a", "b"])", "invalid length 2, expected 1 element in sequence"},
        {R"([])", "invalid length 0, expected struct TimerRef with 1 element"},
    });
}

TEST(AudioPayloads, Play) {
    // A channel may be a plain name or a map with exactly one key. The key is matched before its
    // content, so {"SE": 1} fails on the name and {"se": 1} on the content, while null as the
    // whole channel would mean absent. Names are case-sensitive, which is why "Loop" is skipped as
    // an unknown key and its string value is never checked. Volume has no upper limit at 1, as 2.5
    // shows.
    expect_cases(read_audio_play, {
        {R"({"asset_id": "a"})", "ok"},
        {R"({"asset_id": "a", "volume": 2.5})", "ok"},
        {R"({"asset_id": "a", "fade_ms": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"asset_id": "a", "fade_ms": 250.0})", "invalid type: floating point `250.0`, expected u64"},
        {R"({"asset_id": "a", "fade_ms": null})", "ok"},
        {R"({"asset_id": "a", "channel": "BGM1"})",
         "unknown variant `BGM1`, expected one of `bgm1`, `bgm2`, `environment`, `se`"},
        {R"({"asset_id": "a", "channel": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"asset_id": "a", "channel": {}})", "invalid value: map, expected map with a single key"},
        {R"({"asset_id": "a", "channel": {"se": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"asset_id": "a", "channel": {"se": {}}})", "ok"},
        {R"({"asset_id": "a", "channel": ["se"]})", "invalid type: sequence, expected string or map"},
        {R"({"asset_id": "a", "channel": {"bgm2": null, "se": null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"asset_id": "a", "channel": {"SE": 1}})",
         "unknown variant `SE`, expected one of `bgm1`, `bgm2`, `environment`, `se`"},
        {R"({"asset_id": "a", "Loop": "not a flag"})", "ok"},
        {R"({"asset_id": "a", "loop": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"asset_id": "a", "volume": "1"})", "invalid type: string \"1\", expected f64"},
        {R"({"asset_id": "a", "audience": {"scope": "x"}})",
         "unknown variant `x`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`"},
        {R"({"asset_id": null})", "invalid type: null, expected a string"},
        {R"({})", "missing field `asset_id`"},
        {R"({"fade_ms": -1, "volume": "x"})", "invalid value: integer `-1`, expected u64"},
        {R"([])", "invalid length 0, expected struct AudioPlay with 6 elements"},
        {R"(["a", null, null, null, null, null, null])", "invalid length 7, expected 6 elements in sequence"},
    });
    // The integer 1 is accepted for the floating point volume, whereas fade_ms above refuses 250.0
    // for an integer.
    auto r = read_text(read_audio_play, R"({"asset_id": "a", "volume": 1, "channel": "environment",
                                            "audience": {"scope": "gm"}})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->volume, 1.0);
    EXPECT_EQ(r->channel, AudioChannel::Environment);
    // An omitted loop stays empty and does not become false, so callers can tell "not given" from
    // "off".
    EXPECT_FALSE(r->loop.has_value());
    ASSERT_TRUE(r->audience.has_value());
    EXPECT_EQ(r->audience->scope, AudienceScope::Gm);
}

TEST(AudioPayloads, StopVolumeLoop) {
    // No field is required, so both {} and [] are accepted, unlike the other audio readers, which
    // reject an empty sequence. A bare null is still refused: it can stand for a field but not for
    // the whole payload.
    expect_cases(read_audio_stop, {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"([null, 500])", "ok"},
        {R"([null, null, null, null])", "invalid length 4, expected 3 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct AudioStop"},
        {R"({"fade_ms": "1"})", "invalid type: string \"1\", expected u64"},
    });
    auto stop = read_text(read_audio_stop, R"([null, 500])");
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(*stop, (AudioStop{std::nullopt, 500u, std::nullopt}));

    // Volume is the one required field, so null is a type error here, where the optional fields
    // treat it as absent.
    expect_cases(read_audio_volume, {
        {R"({"volume": 0})", "ok"},
        {R"({"channel": "se"})", "missing field `volume`"},
        {R"({"volume": null})", "invalid type: null, expected f64"},
        {R"([])", "invalid length 0, expected struct AudioVolume with 4 elements"},
        {R"([1, null, null, null, null])", "invalid length 5, expected 4 elements in sequence"},
    });
    auto volume = read_text(read_audio_volume, R"({"volume": 0})");
    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(*volume, (AudioVolume{0.0, std::nullopt, std::nullopt, std::nullopt}));

    // The flag must be a real boolean; 1 does not count as true. It comes first in a sequence, so
    // [true] is complete and the channel may be left off.
    expect_cases(read_audio_loop, {
        {R"({"loop": false, "channel": "environment"})", "ok"},
        {R"({"loop": null})", "invalid type: null, expected a boolean"},
        {R"({"loop": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"([true])", "ok"},
        {R"([])", "invalid length 0, expected struct AudioLoop with 2 elements"},
        {R"([true, "se", 1])", "invalid length 3, expected 2 elements in sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct AudioLoop"},
        {R"({"channel": "se"})", "missing field `loop`"},
    });
    auto loop = read_text(read_audio_loop, R"({"loop": false, "channel": "environment"})");
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(*loop, (AudioLoop{false, AudioChannel::Environment}));
}

TEST(AudioPayloads, ActionBodyWithoutItsTag) {
    // The action reader hands the action object with "type" taken out.
    const Json action = parse(R"({"type": "audio.play", "asset_id": "a", "channel": "bgm2"})");
    // The key is hidden through the input value and the parsed action itself is const, so the
    // other keys must still be readable after "type" is taken out.
    auto r = read_audio_play(InputValue::buffered(action).without_key("type"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->asset_id, "a");
    EXPECT_EQ(r->channel, AudioChannel::Bgm2);
    // With its tag removed this object has no keys left, so it must fail with the same message as
    // a plain {}.
    const Json bare = parse(R"({"type": "audio.play"})");
    EXPECT_EQ(testing::outcome(read_audio_play(InputValue::buffered(bare).without_key("type"))),
              "missing field `asset_id`");
    // The same emptied object is valid for a stop, since nothing in that payload is required.
    const Json stop = parse(R"({"type": "audio.stop"})");
    EXPECT_TRUE(read_audio_stop(InputValue::buffered(stop).without_key("type")).has_value());
}

}  // namespace
}  // namespace corvalen::protocol

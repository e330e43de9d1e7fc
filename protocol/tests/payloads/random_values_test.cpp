// Every reader of this group meets random JSON values: each returns a
// record or an error, and nothing crashes. Keys are drawn mostly from the
// records' own field names so that nested readers are reached too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "corvalen/protocol/payloads_audio.h"
#include "corvalen/protocol/payloads_avatar.h"
#include "corvalen/protocol/payloads_character.h"
#include "corvalen/protocol/payloads_chat.h"
#include "corvalen/protocol/payloads_handout.h"
#include "corvalen/protocol/payloads_scene.h"

namespace corvalen::protocol {
namespace {

// The empty string, Name and x are mixed in as odd keys next to the ordinary ones. The key type is
// listed so that the reads using without_key have something to take off.
constexpr std::string_view kKeys[] = {
    "id", "name", "kind", "statuses", "parameters", "palette", "order", "avatar_config", "expressions",
    "source_revision", "listed", "hud_status_ids", "private_fields", "value", "max", "constraints", "private",
    "label", "command", "character", "changes", "character_id", "status_id", "mode", "body", "position",
    "rotation", "tracked", "handout", "handout_id", "title", "asset_ids", "audience", "scope", "participant_ids",
    "include_gm", "scene_id", "reset", "scene_ids", "expected_revision", "duration_ms", "timer_id", "asset_id",
    "channel", "volume", "fade_ms", "loop", "text", "secret", "message_id", "channel_id", "archived", "audio",
    "set_revision", "motions", "motion_asset_id", "intent_seq", "motion_target_generation", "avatar_asset_id",
    "muted", "type", "", "Name", "x"};
constexpr std::string_view kTexts[] = {"name", "set", "max", "bgm1", "se", "gm", "participants", "all", "", "é"};

// Builds JSON values from one seeded generator, so the same build draws the same values on each
// run. Adding or removing a draw changes the values that come after it.
class RandomJson {
public:
    explicit RandomJson(std::uint32_t seed) : rng_(seed) {}

    // Each nested call gets a depth one lower, and at 0 only the first seven cases can be picked,
    // which are all scalars. A start depth of 4 therefore allows at most four containers inside
    // one another, and the recursion ends.
    Json value(int depth) {
        const int pick = below(depth <= 0 ? 7 : 10);
        switch (pick) {
            case 0: return Json();
            case 1: return Json(below(2) == 0);
            // The cast comes first so that the product is formed in 64 bits. The factor is 1 or
            // 0xFFFFFFFF, and the largest result, 18446744065119617025, still fits without
            // wrapping.
            case 2: return Json(static_cast<std::uint64_t>(rng_()) * (below(2) ? 1u : 0xFFFFFFFFu));
            // Gives -1 down to -1000; the extra 1 keeps zero out.
            case 3: return Json(-static_cast<std::int64_t>(below(1000)) - 1);
            // Gives -100.0 to 149.875 in steps of 0.125, so whole numbers held as doubles turn up
            // too.
            case 4: return Json(static_cast<double>(below(2000)) / 8.0 - 100.0);
            case 5:
            case 6: return Json(std::string(kTexts[below(std::size(kTexts))]));
            case 7:
            case 8: {
                Json object = Json::object();
                const int n = below(6);
                // A key drawn twice overwrites its earlier value, so the object can end up with
                // fewer than n members.
                for (int i = 0; i < n; ++i) object[std::string(kKeys[below(std::size(kKeys))])] = value(depth - 1);
                return object;
            }
            default: {
                Json array = Json::array();
                const int n = below(8);
                for (int i = 0; i < n; ++i) array.push_back(value(depth - 1));
                return array;
            }
        }
    }

private:
    // Gives 0 to n - 1. The argument must not be 0, since it is the divisor.
    int below(std::size_t n) { return static_cast<int>(rng_() % n); }
    std::mt19937 rng_;
};

// Counts the successful reads of all probes together; the test sets it to 0 before its first read.
std::size_t g_successes = 0;

// Wraps readers with different record types in one signature so that they fit in one vector. The
// result is false only when a read fails with an empty message; a refusal with a text is a proper
// answer.
template <class Reader>
std::function<bool(const InputValue&)> probe(Reader reader) {
    return [reader](const InputValue& v) {
        auto r = reader(v);
        if (r) ++g_successes;
        return r.has_value() || !r.error().message.empty();
    };
}

TEST(PayloadReadersOnRandomValues, EveryReaderAnswers) {
    const std::vector<std::function<bool(const InputValue&)>> readers = {
        probe(read_expression), probe(read_palette_entry), probe(read_status_field), probe(read_parameter_field),
        probe(read_character_fields), probe(read_character_input), probe(read_inline_character_input),
        probe(read_character_create), probe(read_character_release), probe(read_character_update),
        probe(read_character_status), probe(read_character_ref), probe(read_character_avatar_place),
        probe(read_character_body_command), probe(read_handout_input), probe(read_handout_input_flattened),
        probe(read_handout_create), probe(read_handout_publish), probe(read_handout_update),
        probe(read_scene_activate), probe(read_scene_reorder), probe(read_teleport), probe(read_voice_group_create),
        probe(read_voice_group_update), probe(read_voice_mute), probe(read_timer_start), probe(read_timer_ref),
        probe(read_audio_play), probe(read_audio_stop), probe(read_audio_volume), probe(read_audio_loop),
        probe(read_channel_create), probe(read_channel_update), probe(read_channel_ref), probe(read_chat_send),
        probe(read_chat_edit), probe(read_message_ref), probe(read_preferences_update), probe(read_avatar_set),
        probe(read_motion_play), probe(read_motion_stop)};
    RandomJson gen(20261219);
    std::size_t successes = 0;
    g_successes = 0;
    for (int round = 0; round < 600; ++round) {
        // One value goes to all the readers of the round, in each of the forms below.
        const Json value = gen.value(4);
        for (const auto& read : readers) {
            EXPECT_TRUE(read(InputValue::buffered(value)));
            EXPECT_TRUE(read(InputValue::direct(value)));
            EXPECT_TRUE(read(InputValue::buffered(value).without_key("type")));
            // An array with its tag element taken off, as the action reader
            // hands on the array form.
            if (value.is_array() && !value.empty()) {
                // The array check comes first, and an empty array is left out because it has no
                // first element to take off.
                EXPECT_TRUE(read(InputValue::buffered(value).tail(1)));
            }
        }
        // This reader takes the Json itself and not an InputValue, so it cannot go through probe
        // and has its own counter.
        auto direct = read_character_input_value(value);
        EXPECT_TRUE(direct.has_value() || !direct.error().message.empty());
        if (direct) ++successes;
    }
    // The values reach past the shape checks: some reads succeed.
    EXPECT_GT(successes, 0u);
    // The 41 probes read each of the 600 values in at least three forms, 73800 reads or more, of
    // which over 1000 must succeed. Without this bound, readers that refused everything would
    // pass.
    EXPECT_GT(g_successes, 1000u);
}

}  // namespace
}  // namespace corvalen::protocol

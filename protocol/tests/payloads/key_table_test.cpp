// Key identification of the payload records read in this module's first
// half, and the table of payload record names.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "corvalen/protocol/payload_records.h"
#include "corvalen/protocol/payloads_audio.h"
#include "corvalen/protocol/payloads_avatar.h"
#include "corvalen/protocol/payloads_character.h"
#include "corvalen/protocol/payloads_chat.h"
#include "corvalen/protocol/payloads_handout.h"
#include "corvalen/protocol/payloads_scene.h"

namespace corvalen::protocol {
namespace {

using Identify = std::optional<std::size_t> (*)(std::string_view);

// One record's name, its identify function and the keys that function must know. The name is more
// than a failure label: TheTableOfRecords looks it up with find_payload_record, so apart from
// HandoutInput it has to match a payload record's name.
struct KeyTable {
    std::string_view record;
    Identify identify;
    // Position is the expected result: the key at index i must identify as i. No key may be empty,
    // because MatchingIsExact changes the first letter of each key and cuts off the last.
    std::vector<std::string_view> keys;
};

// Built on the first call and kept for the whole run, so the tests can hold references to the
// rows. A key inserted in the middle of a row raises the expected index of the keys after it.
const std::vector<KeyTable>& key_tables() {
    static const std::vector<KeyTable> tables = {
        {"PreferencesUpdate", identify_preferences_update_field, {"audio", "locomotion", "ui", "chat", "accessibility"}},
        {"AvatarSet", identify_avatar_set_field,
         {"asset_id", "preset", "height", "set_id", "set_revision", "motions", "rotation_y", "eye_height"}},
        {"MotionPlay", identify_motion_play_field,
         {"motion_asset_id", "loop", "motion_target_generation", "avatar_asset_id", "intent_seq",
          "possession_character_id"}},
        {"MotionStop", identify_motion_stop_field, {"motion_target_generation", "intent_seq", "playback_id"}},
        {"CharacterRelease", identify_character_release_field, {"body"}},
        {"CharacterUpdate", identify_character_update_field, {"character_id", "changes"}},
        {"CharacterStatus", identify_character_status_field, {"character_id", "status_id", "value", "mode"}},
        {"HandoutPublish", identify_handout_publish_field, {"handout_id", "audience"}},
        {"HandoutUpdate", identify_handout_update_field, {"handout_id", "changes"}},
        {"SceneActivate", identify_scene_activate_field,
         {"scene_id", "reset", "skip_audio", "move_participants", "participant_ids", "spawn_object_id"}},
        {"SceneReorder", identify_scene_reorder_field, {"scene_ids", "expected_revision"}},
        {"Teleport", identify_teleport_field, {"position", "rotation"}},
        {"TimerStart", identify_timer_start_field, {"duration_ms", "name", "scene_id"}},
        {"TimerRef", identify_timer_ref_field, {"timer_id"}},
        {"CharacterRef", identify_character_ref_field, {"character_id"}},
        {"CharacterAvatarPlace", identify_character_avatar_place_field, {"character_id", "position", "rotation"}},
        {"CharacterBodyCommand", identify_character_body_command_field, {"character_id", "body"}},
        {"AudioPlay", identify_audio_play_field, {"asset_id", "channel", "volume", "fade_ms", "loop", "audience"}},
        {"AudioStop", identify_audio_stop_field, {"channel", "fade_ms", "audience"}},
        {"AudioVolume", identify_audio_volume_field, {"volume", "channel", "fade_ms", "audience"}},
        {"VoiceGroupCreate", identify_voice_group_create_field, {"name", "participant_ids"}},
        {"VoiceGroupUpdate", identify_voice_group_update_field, {"channel_id", "name", "participant_ids"}},
        {"VoiceMute", identify_voice_mute_field, {"participant_id", "muted"}},
        {"ChannelCreate", identify_channel_create_field, {"name", "audience"}},
        {"ChannelUpdate", identify_channel_update_field, {"channel_id", "name", "archived", "audience"}},
        {"ChannelRef", identify_channel_ref_field, {"channel_id"}},
        {"ChatSend", identify_chat_send_field,
         {"text", "command", "system_id", "channel_id", "character_id", "expression_id", "label", "kind", "secret"}},
        {"ChatEdit", identify_chat_edit_field, {"message_id", "text"}},
        {"MessageRef", identify_message_ref_field, {"message_id"}},
        {"AudioLoop", identify_audio_loop_field, {"loop", "channel"}},
        {"Expression", identify_expression_field, {"id", "name", "portrait_asset_id"}},
        {"PaletteEntry", identify_palette_entry_field, {"id", "label", "command", "kind", "expression_id"}},
        {"StatusField", identify_status_field_field, {"name", "value", "id", "max", "constraints", "private"}},
        {"ParameterField", identify_parameter_field_field, {"name", "value", "id", "private"}},
        {"CharacterCreate", identify_character_create_field, {"character"}},
        {"HandoutCreate", identify_handout_create_field, {"handout"}},
        {"HandoutInput", identify_handout_input_field, {"id", "title", "body", "asset_ids", "audience"}},
    };
    return tables;
}

TEST(PayloadKeyTables, DeclaredKeysInDeclarationOrder) {
    for (const KeyTable& t : key_tables()) {
        for (std::size_t i = 0; i < t.keys.size(); ++i) {
            // In ChannelUpdate, for example, channel_id must give 0 and audience 3. Swapping two
            // keys in the table or in the function alone fails here for both.
            EXPECT_EQ(t.identify(t.keys[i]), i) << t.record << "." << t.keys[i];
        }
    }
}

// Spoils each declared key in five small ways and expects nullopt, so that an identify function
// which folds case, trims blanks or accepts a prefix is noticed.
TEST(PayloadKeyTables, MatchingIsExact) {
    for (const KeyTable& t : key_tables()) {
        const std::set<std::string_view> declared(t.keys.begin(), t.keys.end());
        EXPECT_EQ(t.identify(""), std::nullopt) << t.record;
        for (std::string_view key : t.keys) {
            std::string upper(key);
            // toupper is defined only for EOF and the values of unsigned char, hence the inner
            // cast.
            upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
            // For the key name these are Name, name with a blank before it, name with a blank
            // after it, names and nam.
            const std::string variants[] = {upper, " " + std::string(key), std::string(key) + " ",
                                            std::string(key) + "s", std::string(key.substr(0, key.size() - 1))};
            for (const std::string& v : variants) {
                // A spoiled key can still be a real one: a record declaring both scene_id and
                // scene_ids would get the second from the first by the added s.
                if (declared.contains(v)) continue;
                EXPECT_EQ(t.identify(v), std::nullopt) << t.record << " \"" << v << "\"";
            }
        }
    }
    // A key of another record is skipped, not refused.
    EXPECT_EQ(identify_preferences_update_field("scene_id"), std::nullopt);
    EXPECT_EQ(identify_chat_send_field("include_gm"), std::nullopt);
    // An index has meaning only together with its record: the same key is third in MotionPlay and
    // first in MotionStop.
    EXPECT_EQ(identify_motion_play_field("motion_target_generation"), 2u);
    EXPECT_EQ(identify_motion_stop_field("motion_target_generation"), 0u);
}

TEST(PayloadKeyTables, KeysAreLowerCaseWords) {
    for (const KeyTable& t : key_tables()) {
        for (std::string_view key : t.keys) {
            // The bounds are checked against the rows above, not the identify functions. The
            // shortest keys listed are id and ui, the longest is motion_target_generation with 24
            // characters.
            EXPECT_GE(key.size(), 2u) << key;
            EXPECT_LE(key.size(), 26u) << key;
            for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << key;
        }
    }
}

// Pins the record table as a whole. Adding a record means raising the count, and one that refuses
// or hands on undeclared keys must also join the matching list below.
TEST(PayloadRecordNames, TheTableOfRecords) {
    const auto names = payload_record_names();
    EXPECT_EQ(names.size(), 81u);
    std::set<std::string_view> unique;
    std::vector<std::string_view> refused;
    std::vector<std::string_view> handed_on;
    for (const auto& r : names) {
        // insert gives false in second when the name is already in the set, so a duplicate is
        // named in the failure.
        EXPECT_TRUE(unique.insert(r.name).second) << r.name;
        if (r.undeclared_keys == UndeclaredKeys::Refused) refused.push_back(r.name);
        if (r.undeclared_keys == UndeclaredKeys::HandedOn) handed_on.push_back(r.name);
    }
    // The names were gathered in table order and vectors compare element by element, so swapping
    // two of these records in the table fails as well as adding or dropping one.
    EXPECT_EQ(refused, (std::vector<std::string_view>{"AutomationRun", "ParticipantUpdate", "SessionSettings"}));
    EXPECT_EQ(handed_on, (std::vector<std::string_view>{"CharacterCreate", "HandoutCreate"}));
    for (const KeyTable& t : key_tables()) {
        if (t.record == "HandoutInput") continue;  // a document record, not a payload record
        EXPECT_TRUE(find_payload_record(t.record).has_value()) << t.record;
    }
    EXPECT_FALSE(find_payload_record("CharacterInput").has_value());
    // Using the front entry also fixes PreferencesUpdate as the first record of the table.
    EXPECT_EQ(expect_struct(names.front().name), "struct PreferencesUpdate");
}

}  // namespace
}  // namespace corvalen::protocol

/*
 * Checks the string-tagged enumerations from three sides: the identify functions that turn bare
 * text into an enumerator, the readers that take a parsed JSON value, and the writers that turn an
 * enumerator back into JSON. Many cases are table rows run through outcome(), which flattens a
 * result to "ok" or its error text, so the exact wording of a message is part of what is tested.
 * Since "ok" doesn't say which enumerator came back, separate assertions compare results with
 * enumerators. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// The wording depends on how many tags there are: one stands alone (`name`), two are joined by
// "or" (`edit` or `grab`), and three or more follow "one of" with commas. A third lease mode would
// therefore change the shape of its message as well as the contents.
TEST(UnitEnums, UnknownTagMessagesListEveryTagInOrder) {
    struct Case {
        std::function<std::string(std::string_view)> identify;
        const char* message;
    };
    // The identify functions return results of different enumeration types, so they can't sit in
    // one table as they are. This wrapper passes each result through outcome() and leaves one
    // signature: string_view in, string out.
    const auto of = [](auto fn) { return [fn](std::string_view t) { return outcome(fn(t)); }; };
    const Case cases[] = {
        {of(identify_voice_mode_variant), "unknown variant `x`, expected one of `off`, `proximity`, `group`"},
        {of(identify_role_variant), "unknown variant `x`, expected one of `gm`, `pl`, `spectator`"},
        {of(identify_lease_mode_variant), "unknown variant `x`, expected `edit` or `grab`"},
        {of(identify_audio_channel_variant),
         "unknown variant `x`, expected one of `bgm1`, `bgm2`, `environment`, `se`"},
        {of(identify_status_mode_variant), "unknown variant `x`, expected one of `set`, `add`, `max`"},
        {of(identify_character_private_field_variant), "unknown variant `x`, expected `name`"},
        {of(identify_state_scope_variant), "unknown variant `x`, expected `session` or `scene`"},
        {of(identify_collection_variant),
         "unknown variant `x`, expected one of `scene_presets`, `handouts`, `automations`, `lua_scripts`, "
         "`cutins`, `character_templates`"},
        {of(identify_object_kind_variant),
         "unknown variant `x`, expected one of `group`, `mesh`, `light`, `audio`, `effect`, `collider`, "
         "`volume`, `spawn`, `socket`, `trigger`, `panel`, `character_entity`, `note`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.identify("x"), c.message);
}

TEST(UnitEnums, PositionsFollowDeclarationOrder) {
    EXPECT_EQ(identify_voice_mode_variant("off"), VoiceMode::Off);
    EXPECT_EQ(identify_voice_mode_variant("group"), VoiceMode::Group);
    EXPECT_EQ(identify_role_variant("spectator"), Role::Spectator);
    EXPECT_EQ(identify_audio_channel_variant("se"), AudioChannel::Se);
    EXPECT_EQ(identify_status_mode_variant("max"), StatusMode::Max);
    EXPECT_EQ(identify_collection_variant("character_templates"), Collection::CharacterTemplates);
    EXPECT_EQ(identify_object_kind_variant("character_entity"), ObjectKind::CharacterEntity);
    EXPECT_EQ(identify_object_kind_variant("note"), ObjectKind::Note);
}

TEST(UnitEnums, BufferedReadingRules) {
    struct Case {
        const char* json;
        const char* outcome;
    };
    // Tags match exactly: a capital, a leading space or an empty string is an unknown variant,
    // quoted as received. Values that are neither string nor object fail on their type before a
    // tag is looked for, so ["off"] is refused although it holds a valid tag.
    const Case voice[] = {
        {R"("off")", "ok"},
        {R"("Off")", "unknown variant `Off`, expected one of `off`, `proximity`, `group`"},
        {R"("OFF")", "unknown variant `OFF`, expected one of `off`, `proximity`, `group`"},
        {R"(" off")", "unknown variant ` off`, expected one of `off`, `proximity`, `group`"},
        {R"("")", "unknown variant ``, expected one of `off`, `proximity`, `group`"},
        {R"(0)", "invalid type: integer `0`, expected string or map"},
        {R"(true)", "invalid type: boolean `true`, expected string or map"},
        {R"(["off"])", "invalid type: sequence, expected string or map"},
        {R"(null)", "invalid type: null, expected string or map"},
    };
    for (const auto& c : voice) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_voice_mode_enum(InputValue::buffered(v))), c.outcome) << c.json;
    }
    // The object form needs exactly one key, so {} and two valid tags side by side get the same
    // message. The key is checked before its content: {"boss": 1} reports the tag, while {"gm": 1}
    // gets past the tag and fails on the 1.
    const Case role[] = {
        {R"({"gm": null})", "ok"},
        {R"({"gm": {}})", "ok"},
        {R"({"gm": 1})", "invalid type: integer `1`, expected unit"},
        {R"({"gm": {"a": 1}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"gm": null, "pl": null})", "invalid value: map, expected map with a single key"},
        {R"({"boss": 1})", "unknown variant `boss`, expected one of `gm`, `pl`, `spectator`"},
    };
    for (const auto& c : role) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read_role_enum(InputValue::buffered(v))), c.outcome) << c.json;
    }
    const Json gm = parse(R"({"gm": {}})");
    EXPECT_EQ(read_role_enum(InputValue::buffered(gm)), Role::Gm);
}

TEST(UnitEnums, ObjectKindFromAJsonValue) {
    struct Case {
        const char* json;
        const char* outcome;
    };
    const char* all_kinds =
        "expected one of `group`, `mesh`, `light`, `audio`, `effect`, `collider`, `volume`, `spawn`, `socket`, "
        "`trigger`, `panel`, `character_entity`, `note`";
    // Both strings are named locals because the table keeps only their c_str() pointers; built as
    // temporaries inside the rows, they would be gone before the loop reads them.
    const std::string mesh_unknown = std::string("unknown variant `Mesh`, ") + all_kinds;
    const std::string boss_unknown = std::string("unknown variant `boss`, ") + all_kinds;
    const Case cases[] = {
        {R"("mesh")", "ok"},
        {R"({"mesh": null})", "ok"},
        {R"({"group": null})", "ok"},
        // The direct path takes only null beside the tag.
        {R"({"mesh": {}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"mesh": null, "note": null})", "invalid value: map, expected map with a single key"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
        {R"(null)", "invalid type: null, expected string or map"},
        {R"([])", "invalid type: sequence, expected string or map"},
        {R"("Mesh")", mesh_unknown.c_str()},
        {R"({"boss": 1})", boss_unknown.c_str()},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(read_object_kind_from_value(parse(c.json))), c.outcome) << c.json;
    EXPECT_EQ(read_object_kind_from_value(parse(R"({"mesh": null})")), ObjectKind::Mesh);
    // The buffered reader of the same enumeration accepts {} beside the tag.
    const Json empty_unit = parse(R"({"mesh": {}})");
    EXPECT_EQ(read_object_kind_enum(InputValue::buffered(empty_unit)), ObjectKind::Mesh);
    const Json one = parse("1");
    // Here the tag and the content beside it arrive separately. A null pointer means there was no
    // content, as with a plain string tag, and is accepted; a pointer to 1 is content where only a
    // unit may stand.
    EXPECT_EQ(outcome(read_object_kind_enum_value("light", &one)), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(read_object_kind_enum_value("light", nullptr), ObjectKind::Light);
}

// Output takes the plain string form although the readers also accept an object with one key, so
// the object spelling doesn't survive a read followed by a write.
TEST(UnitEnums, WritersGiveTheTagString) {
    EXPECT_TRUE(json_equal(write_voice_mode(VoiceMode::Proximity), Json("proximity")));
    EXPECT_TRUE(json_equal(write_role(Role::Pl), Json("pl")));
    EXPECT_TRUE(json_equal(write_lease_mode(LeaseMode::Grab), Json("grab")));
    EXPECT_TRUE(json_equal(write_audio_channel(AudioChannel::Environment), Json("environment")));
    EXPECT_TRUE(json_equal(write_status_mode(StatusMode::Add), Json("add")));
    EXPECT_TRUE(json_equal(write_character_private_field(CharacterPrivateField::Name), Json("name")));
    EXPECT_TRUE(json_equal(write_state_scope(StateScope::Scene), Json("scene")));
    EXPECT_TRUE(json_equal(write_collection(Collection::LuaScripts), Json("lua_scripts")));
    EXPECT_TRUE(json_equal(write_object_kind(ObjectKind::CharacterEntity), Json("character_entity")));
}

}  // namespace
}  // namespace corvalen::protocol

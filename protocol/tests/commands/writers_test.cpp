// The record writers built from typed records: omissions, number kinds,
// non-finite floats and the records written nowhere else.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/action_writers.h"
#include "corvalen/protocol/edit_writers.h"
#include "corvalen/protocol/payload_writers.h"
#include "corvalen/protocol/projection_records.h"
#include "corvalen/protocol/schema_defaults.h"

namespace corvalen::protocol {
namespace {

using testing::parse;

// JSON has no spelling for these two values, so the writers are expected to put null in their
// place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Keys come out sorted, so the expected strings below list them alphabetically, whatever order the
// record declares its members in.
std::string text(const Json& j) { return to_compact_json(j); }

// A record with every field none or zero but those `set` fills in.
template <class T, class Set>
T make(Set set) {
    // The empty braces value-initialize the record, so numbers start at zero and optionals unset,
    // not indeterminate. The callback has to take its argument by reference, or it would fill in a
    // copy and the result would stay blank.
    T r{};
    set(r);
    return r;
}

TEST(PayloadWriters, EmptyRecordsAreEmptyObjects) {
    EXPECT_EQ(text(write_empty({})), "{}");
    EXPECT_EQ(text(write_ready({})), "{}");
    EXPECT_EQ(text(write_character_release({})), "{}");
    EXPECT_EQ(text(write_preferences_update({})), "{}");
    EXPECT_EQ(text(write_chat_send({})), "{}");
    EXPECT_EQ(text(write_presentation({})), "{}");
    // An optional list that is set but empty is written as [], unlike the unset list of
    // write_ready({}) above, which is omitted.
    EXPECT_EQ(text(write_ready(Ready{std::vector<std::string>{}})), R"({"loaded_asset_ids":[]})");
}

TEST(PayloadWriters, NumberKindsAndOmissions) {
    // Two optionals are unset here, yet only one vanishes: `avatar_asset_id` is written as an
    // explicit null. Changing it to an omission would alter the output.
    EXPECT_EQ(text(write_motion_play(MotionPlay{"m", false, "g", std::nullopt, 0, std::nullopt})),
              R"({"avatar_asset_id":null,"intent_seq":0,"loop":false,"motion_asset_id":"m","motion_target_generation":"g"})");
    EXPECT_EQ(text(write_timer_start(TimerStart{-250, std::nullopt, std::nullopt})), R"({"duration_ms":-250})");
    const Json positive = write_timer_start(TimerStart{250, std::nullopt, std::nullopt});
    // The text 250 looks the same for signed and unsigned numbers, so the kind is checked on the
    // value itself. The negative duration above shows that the field still accepts signed input.
    EXPECT_TRUE(positive["duration_ms"].is_number_unsigned());
    EXPECT_EQ(text(write_character_status(CharacterStatus{"c", "hp", 3, std::nullopt})),
              R"({"character_id":"c","status_id":"hp","value":3.0})");
    // A volume that is set to NaN keeps its key with null, while the unset optionals beside it
    // lose theirs.
    EXPECT_EQ(text(write_audio_volume(AudioVolume{kNaN, std::nullopt, std::nullopt, std::nullopt})), R"({"volume":null})");
    // Only the infinite element becomes null, so the array keeps its three places, and negative
    // zero keeps its sign.
    EXPECT_EQ(text(write_teleport(Teleport{{1.0, kInf, -0.0}, std::nullopt})), R"({"position":[1.0,null,-0.0]})");
    SceneActivate empty_list{"s", std::nullopt, std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt};
    EXPECT_EQ(text(write_scene_activate(empty_list)), R"({"participant_ids":[],"scene_id":"s"})");
    EXPECT_EQ(text(write_scene_activate(make<SceneActivate>([](auto& r) { r.scene_id = "s"; }))), R"({"scene_id":"s"})");
    // Both fields are given the integer 2, but the field's type decides the output: `height` is
    // written as 2.0 and `set_revision` as 2.
    EXPECT_EQ(text(write_avatar_set(make<AvatarSet>([](auto& r) {
                  r.height = 2;
                  r.set_revision = 2;
              }))), R"({"height":2.0,"set_revision":2})");
}

TEST(PayloadWriters, Audiences) {
    // With the participants scope the list is written even when empty; the `all` and `gm` cases
    // below have the same empty list and omit it.
    EXPECT_EQ(text(write_audience(Audience{AudienceScope::Participants, {}, std::nullopt})),
              R"({"participant_ids":[],"scope":"participants"})");
    EXPECT_EQ(text(write_audience(Audience{AudienceScope::All, {}, std::nullopt})), R"({"scope":"all"})");
    // `include_gm` is optional, so an explicit false is written and differs from leaving it unset.
    EXPECT_EQ(text(write_audience(Audience{AudienceScope::Gm, {}, false})), R"({"include_gm":false,"scope":"gm"})");
    // Participant ids keep the order they were given in, p2 before p1; only object keys are
    // sorted.
    EXPECT_EQ(text(write_channel_create(ChannelCreate{"c", Audience{AudienceScope::EveryoneExcept, {"p2", "p1"}, true}})),
              R"({"audience":{"include_gm":true,"participant_ids":["p2","p1"],"scope":"everyone_except"},"name":"c"})");
}

TEST(PayloadWriters, NestedAndTaggedRecords) {
    EXPECT_EQ(text(write_automation_event(AutomationEvent{"door.open", std::nullopt, "o", std::nullopt, std::nullopt})),
              R"({"object_id":"o","type":"door.open"})");
    Presentation p;
    p.title = "T";
    p.volume = 1;
    // The caller passes both the tag's key and its value, and the tag joins the record's own
    // members in one flat object. The next check uses "kind" as the key instead of "type".
    EXPECT_EQ(text(write_presentation_variant(p, "type", "presentation.show")),
              R"({"title":"T","type":"presentation.show","volume":1.0})");
    EXPECT_EQ(text(write_id_ref(IdRef{"x"}, "kind", "effect.stop")), R"({"id":"x","kind":"effect.stop"})");
    EXPECT_EQ(text(write_pose_transform(PoseTransform{{0, 0, 0}, {0, 0, 0, 1}, false})),
              R"({"position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"tracked":false})");
    LeaseAcquire lease;
    lease.resource_ids = std::vector<LeaseResource>{{Collection::CharacterTemplates, "c"}};
    EXPECT_EQ(text(write_lease_acquire(lease)), R"({"resource_ids":[{"collection":"character_templates","id":"c"}]})");
    EXPECT_EQ(text(write_lease_acquire(make<LeaseAcquire>([](auto& r) { r.mode = LeaseMode::Edit; }))), R"({"mode":"edit"})");
    // Enumerators are written in snake case, so OutOfBounds becomes out_of_bounds.
    EXPECT_EQ(text(write_gm_item(GmItem{"o", "鍵", ItemLocation::OutOfBounds, true, std::nullopt})),
              R"({"can_reset":true,"location":"out_of_bounds","name":"鍵","object_id":"o"})");
    EXPECT_EQ(text(write_expression(Expression{"e", std::nullopt, "p"})), R"({"id":"e","portrait_asset_id":"p"})");
    EXPECT_EQ(text(write_palette_entry(PaletteEntry{})), "{}");
}

TEST(PayloadWriters, SameRecordSameValue) {
    ChatSend c;
    c.text = "x";
    c.secret = false;
    EXPECT_TRUE(json_equal(write_chat_send(c), write_chat_send(c)));
}

TEST(EditWriters, Records) {
    EXPECT_EQ(text(write_status_field(StatusField{"HP", 10, std::nullopt, std::nullopt, std::nullopt, std::nullopt})),
              R"({"name":"HP","value":10.0})");
    // A parameter's value is a string, so "10" stays quoted, whereas the status value 10 above is
    // a number and becomes 10.0.
    EXPECT_EQ(text(write_parameter_field(ParameterField{"STR", "10", "p", false})),
              R"({"id":"p","name":"STR","private":false,"value":"10"})");
    EXPECT_EQ(text(write_model_lod_level(ModelLodLevel{"a", kNaN})), R"({"asset_id":"a","switch_below_screen_height":null})");
    EXPECT_EQ(text(write_input_object(make<InputObject>([](auto& r) { r.kind = ObjectKind::CharacterEntity; }))), R"({"kind":"character_entity"})");
    EXPECT_EQ(text(write_character_create(CharacterCreate{})), "{}");
    CharacterCreate both;
    // A create record can carry a nested character and flattened fields together. The nested one
    // keeps its own object, and the flattened name lands beside it at the top level without being
    // merged in.
    both.character = CharacterInput{"c1", {}};
    both.flattened.fields.name = "top";
    EXPECT_EQ(text(write_character_create(both)), R"({"character":{"id":"c1"},"name":"top"})");
    EXPECT_EQ(text(write_handout_create(HandoutCreate{HandoutInput{}, make<HandoutInput>([](auto& r) { r.title = "t"; })})),
              R"({"handout":{},"title":"t"})");
    // `operations` is written even when empty, unlike the optional lists elsewhere, which
    // disappear when unset.
    EXPECT_EQ(text(write_edit_batch(EditBatch{})), R"({"operations":[]})");
    EXPECT_EQ(text(write_legacy_edit(make<LegacyEdit>([](auto& r) { r.scene_id = "s"; }), "type", "lua.delete")),
              R"({"scene_id":"s","type":"lua.delete"})");
    // The component value is free-form JSON and passes through untouched: the null inside it
    // survives, although the record's own unset last member is omitted.
    const EditOperation component{EditOperationType::ObjectSetComponent,
                                  ObjectComponent{"o", "physics", parse(R"([1,{"a":null}])"), std::nullopt}};
    EXPECT_EQ(text(write_edit_operation(component)),
              R"({"component":"physics","target_object_id":"o","type":"object.set_component","value":[1,{"a":null}]})");
    const EditOperation lod{EditOperationType::DocumentSetModelLod, DocumentModelLod{"a", {}}};
    EXPECT_EQ(text(write_edit_operation(lod)), R"({"base_asset_id":"a","levels":[],"type":"document.set_model_lod"})");
}

TEST(ActionWriters, ScalarsAndResources) {
    // A scalar keeps its kind: the number 3 is written as 3.0 and the string "3" stays quoted.
    EXPECT_EQ(text(write_scalar(Scalar(3.0))), "3.0");
    EXPECT_EQ(text(write_scalar(Scalar(std::string("3")))), R"("3")");
    EXPECT_EQ(text(write_scalar(Scalar(true))), "true");
    EXPECT_EQ(text(write_scalar(Scalar(kNaN))), "null");
    EXPECT_EQ(text(write_authoring_resource(AuthoringResource{})), "{}");
    AuthoringResource r;
    r.actions = std::vector<Action>{};
    r.order = 1;
    r.extra = parse(R"({"trigger":{"kind":"manual"},"title":"from extra"})");
    // Assigned after `extra`, yet "from extra" is still what gets written, so precedence comes
    // from the writer and not from the order of assignment here.
    r.title = "named";
    // An extra member named like a named key replaces it.
    EXPECT_EQ(text(write_authoring_resource(r)), R"({"actions":[],"order":1.0,"title":"from extra","trigger":{"kind":"manual"}})");
    Presentation p;
    p.text = "hi";
    // Starts from a blank record again, so the title, order and extra members set above cannot
    // leak into the next expected text.
    r = AuthoringResource{};
    r.enter_actions = std::vector<SceneEnterAction>{};
    // The presentation carries no type of its own; the writer adds "presentation.show" to the
    // entry.
    r.enter_actions->emplace_back(p);
    EXPECT_EQ(text(write_authoring_resource(r)), R"({"enter_actions":[{"text":"hi","type":"presentation.show"}]})");
    const Action show{ActionType::PresentationShow, p};
    // The same presentation must give equal JSON through either route, as a general action or as a
    // scene enter action.
    EXPECT_TRUE(json_equal(write_action(show), write_scene_enter_action(SceneEnterAction(p))));
    const Action empty_effect{ActionType::EffectPlay, Performance{}};
    // A payload with nothing set leaves only the tag, which is derived from the action type.
    EXPECT_EQ(text(write_action(empty_effect)), R"({"type":"effect.play"})");
    const Action teleport{ActionType::PlayerTeleport, make<ActionTeleport>([](auto& r) { r.position = {0, kInf, 0}; })};
    EXPECT_EQ(text(write_action(teleport)), R"({"position":[0.0,null,0.0],"type":"player.teleport"})");
}

TEST(ProjectionRecords, Writers) {
    AvatarMotionPlayback playback;
    playback.playback_id = "pb";
    playback.started_at = -5;
    // Nothing is omitted from this record: untouched strings are written as "", numbers as 0,
    // flags as false and the unset avatar id as null. `started_at` is signed, so -5 passes
    // through.
    EXPECT_EQ(text(write_avatar_motion_playback(playback)),
              R"({"asset_content_hash":"","avatar_asset_id":null,"duration_ms":0,"elapsed_ms":0,"intent_seq":0,"loop":false,)"
              R"("motion_asset_id":"","motion_target_generation":"","participant_id":"","playback_id":"pb","playing":false,)"
              R"("started_at":-5,"state_epoch":0})");
    EXPECT_EQ(text(write_avatar_motion_render_ref(AvatarMotionRenderRef{})),
              R"({"motion_asset_id":"","operator_participant_id":"","permission":""})");
    // `stored_at` and `owner_participant_id` are each omitted when unset. This call sets only the
    // first and the next only the second, so each omission is seen once.
    EXPECT_EQ(text(write_projected_item(ProjectedItem{"o", std::nullopt, "n", "d", -5})),
              R"({"description":"d","name":"n","object_id":"o","stored_at":-5})");
    EXPECT_EQ(text(write_projected_item(ProjectedItem{"o", "p", "n", "d", std::nullopt})),
              R"({"description":"d","name":"n","object_id":"o","owner_participant_id":"p"})");
    EXPECT_EQ(text(write_projected_item_map({{"k", ProjectedItem{"o", std::nullopt, "n", "", std::nullopt}}})),
              R"({"k":{"description":"","name":"n","object_id":"o"}})");
    for (const Json& d : {authoring_resource_map_default(), character_template_map_default(), projected_item_map_default(),
                          avatar_motion_playback_map_default(), avatar_motion_render_ref_maps_default()}) {
        // Each default must be an empty object; a null value would print as null and fail here.
        EXPECT_EQ(text(d), "{}");
    }
}

}  // namespace
}  // namespace corvalen::protocol

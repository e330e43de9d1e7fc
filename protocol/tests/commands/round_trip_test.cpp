// Every command, edit operation and action read from its canonical text and
// written back gives that text again, and reading the written value gives the
// same value once more (read -> write -> read -> write).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "codec/test_support.h"
#include "corvalen/protocol/action.h"
#include "corvalen/protocol/action_writers.h"
#include "corvalen/protocol/edit_writers.h"
#include "corvalen/protocol/envelopes.h"

namespace corvalen::protocol {
namespace {

using testing::parse;

// The text that stands for $T in the rows. It must itself be canonical, with sorted keys, no
// spaces and floats written with a decimal point, because the rows are compared byte for byte
// after the replacement.
constexpr std::string_view kT =
    R"({"position":[1.0,2.0,3.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0]})";

// Returns the text with each $T replaced; text without the placeholder comes back unchanged. A row
// such as {"transform":$T} is not JSON until it has been through here.
std::string with_transform(std::string_view text) {
    std::string out(text);
    // The search starts from the front each time and ends because kT doesn't contain $T itself; a
    // replacement text that did would make this loop run forever. The 2 is the length of the
    // placeholder.
    for (std::size_t at; (at = out.find("$T")) != std::string::npos;) out.replace(at, 2, kT);
    return out;
}

// A payload must be exactly what the writer gives: keys sorted, and numbers spelled by the type of
// their field, so duration_ms is -5 but rotation_y is 90.0. Free-form parts keep the spelling they
// came with, as the integer in avatar_config {"scale":1} does. A null is written in a row only
// where the writer keeps it, as for avatar_asset_id in motion.play.
struct CommandRow {
    std::string_view type;
    std::string_view payload;  // canonical compact text
};

// One row per tag, in tag order.
constexpr CommandRow kCommands[] = {
    {"participant.ready", R"({"loaded_asset_ids":["a","b"]})"},
    {"participant.teleport_ready", R"({"event_id":"e1","loaded_asset_ids":[]})"},
    {"participant.leave", R"({})"},
    {"participant.block", R"({"blocked":true,"participant_id":"p1"})"},
    {"participant.update", R"({"display_name":"ナナ","participant_id":"p1","role":"pl"})"},
    {"member.set_role", R"({"participant_id":"p1","role":"gm"})"},
    {"participant.kick", R"({"participant_id":"p2"})"},
    {"participant.ban", R"({"participant_id":"p3"})"},
    {"session.settings", R"({"dice_system":"DiceBot","show_nameplates":false,"voice_mode":"proximity"})"},
    {"preferences.update", R"({"audio":{"master":0.5},"ui":{}})"},
    {"avatar.set",
     R"({"asset_id":"a1","eye_height":1.5,"height":1.7,"motions":{"idle":"m1"},"preset":"p","rotation_y":90.0,"set_id":"s","set_revision":3})"},
    {"motion.play",
     R"({"avatar_asset_id":null,"intent_seq":4,"loop":true,"motion_asset_id":"m1","motion_target_generation":"g1"})"},
    {"motion.stop", R"({"intent_seq":5,"motion_target_generation":"g1","playback_id":"pb"})"},
    {"player.teleport", R"({"position":[1.0,2.0,3.0],"rotation":[0.0,0.0,0.0,1.0]})"},
    {"player.return_to_spawn", R"({})"},
    {"action.timeline.stop", R"({"id":"tl1"})"},
    {"timer.start", R"({"duration_ms":-5,"name":"t","scene_id":"s1"})"},
    {"timer.cancel", R"({"timer_id":"t1"})"},
    {"timer.pause", R"({"timer_id":"t1"})"},
    {"timer.resume", R"({"timer_id":"t1"})"},
    {"character.avatar.place", R"({"character_id":"c1","position":[0.0,1.0,2.0],"rotation":[0.0,0.0,0.0,1.0]})"},
    {"character.avatar.stow",
     R"({"body":{"position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"tracked":true},"character_id":"c1"})"},
    {"character.possess", R"({"character_id":"c1"})"},
    {"character.release", R"({"body":{"position":[1.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0]}})"},
    {"character.create",
     R"({"character":{"name":"A","statuses":[{"max":20.0,"name":"HP","value":10.0}]},"id":"c9","name":"B","stowed":false})"},
    {"character.duplicate", R"({"character_id":"c1"})"},
    {"character.update",
     R"({"changes":{"avatar_config":{"scale":1},"expressions":[{"id":"e1","name":"smile"}],"hud_status_ids":["hp"],"order":2.0,"palette":[{"command":"1d6","label":"roll"}],"parameters":[{"name":"STR","private":true,"value":"10"}],"private_fields":["name"],"source_revision":7},"character_id":"c1"})"},
    {"character.delete", R"({"character_id":"c1"})"},
    {"character.status", R"({"character_id":"c1","mode":"add","status_id":"hp","value":3.0})"},
    {"handout.create", R"({"audience":{"scope":"gm"},"body":"b","handout":{"title":"T"}})"},
    {"handout.update",
     R"({"changes":{"asset_ids":["x"],"audience":{"participant_ids":["p1"],"scope":"participants"}},"handout_id":"h1"})"},
    {"handout.publish", R"({"audience":{"include_gm":false,"scope":"all"},"handout_id":"h1"})"},
    {"scene.activate",
     R"({"move_participants":true,"participant_ids":[],"reset":false,"scene_id":"s1","skip_audio":true,"spawn_object_id":"sp"})"},
    {"scene.reorder", R"({"expected_revision":2,"scene_ids":["s2","s1"]})"},
    {"audio.play",
     R"({"asset_id":"a","audience":{"participant_ids":["p"],"scope":"everyone_except"},"channel":"bgm1","fade_ms":100,"loop":true,"volume":0.5})"},
    {"audio.stop", R"({"channel":"se","fade_ms":0})"},
    {"audio.set_volume", R"({"channel":"environment","volume":1.0})"},
    {"audio.set_loop", R"({"channel":"bgm2","loop":false})"},
    {"effect.stop", R"({"id":"fx"})"},
    {"presentation.show",
     R"({"audience":{"scope":"owner"},"body":"b","cutin_id":"c","duration_ms":1000,"one_shot":true,"opacity":0.5,"persistent":false,"text":"x","volume":1.0})"},
    {"presentation.hide", R"({"id":"pr"})"},
    {"object.grab_move", R"({"generation":2,"object_id":"o","token":"t","transform":$T})"},
    {"interaction.use", R"({"object_id":"o"})"},
    {"interaction.place", R"({"generation":1,"object_id":"o","socket_id":"s","token":"t","velocity":[0.0,-1.0,0.0]})"},
    {"item.store", R"({"object_id":"o"})"},
    {"item.retrieve", R"({"object_id":"o","position":[1.0,2.0,3.0]})"},
    {"item.reclaim", R"({"object_id":"o"})"},
    {"item.collect", R"({"object_id":"o"})"},
    {"item.reset", R"({"object_id":"o"})"},
    {"automation.run", R"({"automation_id":"a","confirmed":true})"},
    {"voice.channel.create", R"({"name":"v","participant_ids":["p1"]})"},
    {"voice.channel.update", R"({"channel_id":"v","name":"w"})"},
    {"voice.channel.close", R"({"channel_id":"v"})"},
    {"voice.mute", R"({"muted":true,"participant_id":"p"})"},
    {"channel.create", R"({"audience":{"scope":"all"},"name":"雑談"})"},
    {"channel.update", R"({"archived":true,"channel_id":"ch"})"},
    {"chat.send", R"({"channel_id":"ch","text":"hi"})"},
    {"dice.request", R"({"command":"2d6","secret":true,"system_id":"DiceBot"})"},
    {"chat.edit", R"({"message_id":"m","text":"t"})"},
    {"chat.delete", R"({"message_id":"m"})"},
    {"chat.reveal", R"({"channel_id":"ch","message_ids":["m1","m2"]})"},
    {"dice.reveal", R"({"message_id":"m"})"},
    {"edit.batch",
     R"({"lease_generation":1,"lease_token":"lt","operations":[{"target_object_id":"o","type":"object.delete"}]})"},
    {"edit.undo", R"({})"},
    {"edit.redo", R"({})"},
    {"lease.acquire",
     R"({"connection_id":"c","mode":"grab","object_ids":["o"],"resource_ids":[{"collection":"handouts","id":"h"}]})"},
    {"lease.renew", R"({"generation":3,"token":"t"})"},
    {"lease.release", R"({"generation":3,"token":"t"})"},
};

// Builds the whole command in the writer's key order, expected_epoch, operation_id, payload, type,
// so that it can be compared directly with what is written back. The placeholder is replaced after
// joining, which lets a payload contain $T. For participant.leave the result is
// {"expected_epoch":1,"operation_id":"op","payload":{},"type":"participant.leave"}.
std::string session_text(const CommandRow& row) {
    return with_transform(std::string(R"({"expected_epoch":1,"operation_id":"op","payload":)") +
                          std::string(row.payload) + R"(,"type":")" + std::string(row.type) + "\"}");
}

// Reads `text` as a session command and writes it back.
std::string rewrite_session(const std::string& text) {
    const Json value = parse(text);
    auto command = read_session_command_value(value);
    // The "error: " prefix can't be mistaken for a command, since the expected texts begin with a
    // brace; the comparison fails and prints the reader's message.
    if (!command) return "error: " + command.error().message;
    return to_compact_json(write_session_command(*command));
}

TEST(CommandRoundTrip, EveryTagInTagOrder) {
    // The loop is bounded by kCommandCount but also indexes kCommands, so a missing row would be
    // read past the end of the array. That is why the sizes are checked with an ASSERT before the
    // loop, and why a new command needs a new row.
    ASSERT_EQ(std::size(kCommands), kCommandCount);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        // Ties each row to its enumerator. Without it, two swapped rows would still round-trip and
        // the claim to cover every tag in order would rest on the layout of the table alone.
        EXPECT_EQ(kCommands[i].type, command_tag(static_cast<CommandType>(i))) << "row " << i;
        const std::string text = session_text(kCommands[i]);
        const std::string once = rewrite_session(text);
        EXPECT_EQ(once, text) << kCommands[i].type;
        // The second pass starts from the writer's own output. If the first pass failed, `once`
        // holds an error text that isn't JSON, so parse() reports a further failure for the same
        // row; the first one is the one to look at.
        EXPECT_EQ(rewrite_session(once), once) << kCommands[i].type;
    }
}

// Each pair sends one payload under two tags that share a record. After the second tag is replaced
// by the first, the two written texts must be identical, so nothing but the tag may depend on
// which command it was.
TEST(CommandRoundTrip, SharedRecordsDifferOnlyInTheTag) {
    struct Pair {
        std::string_view a, b, payload;
    };
    const Pair pairs[] = {{"participant.update", "member.set_role", R"({"participant_id":"p","role":"spectator"})"},
                          {"chat.send", "dice.request", R"({"text":"x"})"},
                          {"item.store", "item.reset", R"({"object_id":"o"})"}};
    for (const auto& [a, b, payload] : pairs) {
        const std::string one = rewrite_session(session_text({a, payload}));
        std::string other = rewrite_session(session_text({b, payload}));
        // Finds the first occurrence of the tag, and the payload stands before `type` in the text.
        // A payload that contained the second tag would therefore be edited in the wrong place, so
        // the payloads above must not mention it.
        const std::size_t at = other.find(std::string(b));
        ASSERT_NE(at, std::string::npos) << other;
        // For the last pair this turns "item.reset" back into "item.store"; the lengths of the two
        // tags may differ, because replace() adjusts the string.
        other.replace(at, b.size(), a);
        EXPECT_EQ(one, other);
    }
}

// The draft operations read from a draft command give the same payloads.
TEST(CommandRoundTrip, DraftCommandsOfEveryOperation) {
    // 62 is the position of edit.batch; from there to 67 come the six tags a draft command
    // accepts. The number depends on the tag order: a command inserted earlier would push
    // edit.batch to 63, the loop would start at dice.reveal, and the draft reader would refuse it.
    for (std::size_t i = 62; i < kCommandCount; ++i) {
        // The draft envelope has no epoch but does have an empty preconditions list, which must
        // come back as [] and not disappear. The keys are again in written order: operation_id,
        // payload, preconditions, type.
        const std::string text = with_transform(std::string(R"({"operation_id":"op","payload":)") +
                                                std::string(kCommands[i].payload) + R"(,"preconditions":[],"type":")" +
                                                std::string(kCommands[i].type) + "\"}");
        const Json value = parse(text);
        auto command = read_draft_command_value(value);
        // The message after << is evaluated only if the assertion fails, so error() is not called
        // on a successful result. The ASSERT also guards the dereference that follows.
        ASSERT_TRUE(command) << command.error().message;
        const std::string once = to_compact_json(write_draft_command(*command));
        EXPECT_EQ(once, text);
        auto again = read_draft_command_value(parse(once));
        // The second read has to succeed before its value is written. Comparing with `once` then
        // shows that the writer's own output is stable, not just that the hand-written row was.
        ASSERT_TRUE(again);
        EXPECT_EQ(to_compact_json(write_draft_command(*again)), once);
    }
}

// One row per edit-operation tag, in tag order.
constexpr std::string_view kEditOperations[] = {
    R"({"scene_id":"s","type":"document.set_initial_scene"})",
    R"({"base_asset_id":"a","levels":[{"asset_id":"b","switch_below_screen_height":120.0}],"type":"document.set_model_lod"})",
    R"({"object":{"components":{"light":{"intensity":2}},"id":"o","kind":"mesh","name":"n","order":1.0,"parent_id":"root","scene_id":"s","transform":$T},"type":"object.create"})",
    R"({"force_release":true,"target_object_id":"o","transform":$T,"type":"object.set_transform"})",
    R"({"component":"light","target_object_id":"o","type":"object.set_component","value":null})",
    R"({"force_release":false,"name":"n","target_object_id":"o","type":"object.rename"})",
    R"({"order":2.0,"parent_id":"p","target_object_id":"o","type":"object.reparent"})",
    R"({"target_object_id":"o","type":"object.set_scene"})",
    R"({"target_object_id":"o","type":"object.delete"})",
    R"({"force_release":true,"target_object_id":"o","type":"object.duplicate"})",
    R"({"collection":"automations","entity":{"actions":[{"target_object_id":"o","type":"object.set_visible","visible":true}],"id":"a1","trigger":{"kind":"manual"}},"type":"collection.upsert"})",
    R"({"collection":"cutins","id":"c","type":"collection.delete"})",
    R"({"scene_id":"s","type":"scene.upsert","value":{"enter_actions":[{"text":"hi","type":"presentation.show"}],"id":"s","order":1.0}})",
    R"({"type":"scene.delete"})",
    R"({"type":"handout.upsert","value":{"audience":{"scope":"gm"},"body":"# T","id":"h"}})",
    R"({"handout_id":"h","type":"handout.delete"})",
    R"({"automation_id":"a","type":"automation.upsert","value":{"id":"a","name":"door"}})",
    R"({"automation_id":"a","type":"automation.delete"})",
    R"({"script_id":"l","type":"lua.upsert","value":{"id":"l","source":"return 1"}})",
    R"({"scene_id":"s","type":"lua.delete"})",
    R"({"cutin_id":"c","type":"cutin.upsert","value":{"id":"c","title":"T"}})",
    R"({"cutin_id":"c","type":"cutin.delete"})",
    R"({"character_id":"c","type":"character_template.upsert","value":{"id":"c","name":"N"}})",
    R"({"character_id":"c","type":"character_template.delete"})",
};

// An operation is read by itself here, without an envelope or a batch around it, so a failure
// points at the operation's own reader or writer.
std::string rewrite_edit(const std::string& text) {
    const Json value = parse(text);
    auto op = read_edit_operation(InputValue::buffered(value));
    if (!op) return "error: " + op.error().message;
    return to_compact_json(write_edit_operation(*op));
}

// The rows also show what the reader doesn't demand: {"type":"scene.delete"} has no scene_id and
// lua.delete carries scene_id in place of script_id, yet both are read and written back. Code that
// carries out an operation can't assume that the id it needs is there. A null may be meaningful
// too: the null `value` of object.set_component has to stay in the text.
TEST(EditOperationRoundTrip, EveryTagInTagOrder) {
    // Both tables are indexed by the same counter below, so their sizes must match before the loop
    // starts.
    ASSERT_EQ(std::size(kEditOperations), kEditOperationTags.size());
    std::set<std::string> tags;
    for (std::size_t i = 0; i < std::size(kEditOperations); ++i) {
        const std::string text = with_transform(kEditOperations[i]);
        const Json value = parse(text);
        // The tag is taken from the parsed text because its place in a row varies: keys are
        // sorted, so `type` comes before `value` in the upserts but last in many other rows. The
        // row number in the message helps when an operation is inserted and the rows after it no
        // longer line up.
        EXPECT_EQ(value["type"], std::string(kEditOperationTags[i])) << "row " << i;
        const std::string once = rewrite_edit(text);
        // Covers nested content as well: the automation in collection.upsert and the scene in
        // scene.upsert hold tagged actions of their own, which must come back unchanged inside the
        // operation.
        EXPECT_EQ(once, text);
        EXPECT_EQ(rewrite_edit(once), once);
    }
}

// One row per action tag, in tag order.
constexpr std::string_view kActions[] = {
    R"({"duration_ms":0,"easing":"linear","scene_id":"s","scope":"scene","target_object_id":"o","transform":$T,"type":"object.set_transform"})",
    R"({"duration_ms":500,"target_object_id":"o","transform":$T,"type":"object.animate_transform"})",
    R"({"target_object_id":"o","type":"object.set_visible","visible":false})",
    R"({"collision":{"enabled":true},"target_object_id":"o","type":"object.set_collision"})",
    R"({"physics":{},"target_object_id":"o","type":"object.set_physics"})",
    R"({"material":{"color":"#fff"},"target_object_id":"o","type":"object.set_material"})",
    R"({"parent_id":"p","template_object_id":"t","transform":$T,"type":"object.spawn"})",
    R"({"force_release":true,"target_object_id":"o","type":"object.despawn"})",
    R"({"parent_id":"p","target_object_id":"o","type":"object.attach"})",
    R"({"target_object_id":"o","type":"object.detach"})",
    R"({"target_object_id":"o","type":"item.reclaim"})",
    R"({"fade":true,"participant_id":"p","position":[0.0,1.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"type":"player.teleport"})",
    R"({"key":"k","scope":"session","type":"state.set","value":3.0})",
    R"({"key":"k","scope":"scene","type":"state.increment","value":"3"})",
    R"({"asset_id":"a","type":"audio.play"})",
    R"({"channel":"bgm1","type":"audio.stop"})",
    R"({"fade_ms":10,"type":"audio.set_volume","volume":0.25})",
    R"({"scene_id":"s","type":"scene.activate"})",
    R"({"asset_id":"fx","loop":true,"parameters":{"a":1},"scale":2.0,"type":"effect.play"})",
    R"({"id":"fx","type":"effect.stop"})",
    R"({"clip":"walk","target_object_id":"o","transform":$T,"type":"animation.play"})",
    R"({"id":"an","type":"animation.stop"})",
    R"({"title":"T","type":"presentation.show"})",
    R"({"id":"p","type":"presentation.hide"})",
    R"({"type":"dice.request"})",
    R"({"event":{"object_id":"o","payload":{"x":1},"type":"door.opened"},"type":"event.emit"})",
    R"({"id":"tl","steps":[{"action":{"steps":[],"type":"timeline.start"},"at_ms":0,"sync_with_previous_effect":false}],"type":"timeline.start"})",
    R"({"id":"tl","type":"timeline.stop"})",
};

// The same steps as for edit operations, with the action reader and writer. It takes a bare
// action, so the object.set_transform row here is read as an action although an edit operation has
// the same tag.
std::string rewrite_action(const std::string& text) {
    const Json value = parse(text);
    auto action = read_action(InputValue::buffered(value));
    if (!action) return "error: " + action.error().message;
    return to_compact_json(write_action(*action));
}

// Some tags also occur among the commands or edit operations with other fields, so a row can't be
// copied from those tables. Here object.set_transform carries duration_ms, easing and scope, and
// dice.request is complete with nothing but its type. In the state rows `value` keeps its JSON
// type: 3.0 stays a number and "3" stays a string.
TEST(ActionRoundTrip, EveryTagInTagOrder) {
    // Stops before the loop if an action has no row, since kActionTags is indexed with the
    // positions of kActions.
    ASSERT_EQ(std::size(kActions), kActionTags.size());
    for (std::size_t i = 0; i < std::size(kActions); ++i) {
        const std::string text = with_transform(kActions[i]);
        EXPECT_EQ(parse(text)["type"], std::string(kActionTags[i])) << "row " << i;
        const std::string once = rewrite_action(text);
        // The timeline.start row makes the reader and writer recurse: the action of its only step
        // is another timeline.start, with an empty list of steps and no id. The empty list has to
        // be written as [], and the missing id must not appear as null.
        EXPECT_EQ(once, text);
        EXPECT_EQ(rewrite_action(once), once);
    }
}

}  // namespace
}  // namespace corvalen::protocol

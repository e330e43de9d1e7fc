/*
 * Runs the three audio actions through one handler: play_audio tells them apart by the type and
 * changes the scene's audio, then a given audience is written onto the channel's entry.
 */
#include <string>

#include "actions_internal.h"
#include "corvalen/domain/audio_playback.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_state.h"

namespace corvalen::domain::actions {

ActionResult play_audio_action(ActionCall& call) {
    const std::string type(as_text(member_or_null(call.action, "type")).value_or(""));
    // Without a context scene the reference is empty, and the same one serves the playback and the
    // audience.
    const SceneRef scene = call.context_scene ? SceneRef(*call.context_scene) : std::nullopt;
    if (auto played = play_audio(call.state, type, call.action, call.now, scene); !played) {
        return std::unexpected(played.error());
    }
    const Json* audience = find_member(call.action, "audience");
    if (audience == nullptr) return {};
    // Who hears the channel is the action's to say, with the message that
    // asked for it.
    const std::string channel(as_text(member_or_null(call.action, "channel")).value_or("bgm1"));
    // Read after play_audio so that its changes are in the copy. The edited copy then goes back as
    // a whole.
    Json audio = scene_audio_state(call.state, scene);
    Json& entry = writable_object_member(writable_object(audio), channel);
    entry["audience"] = *audience;
    if (const Json* source = find_member(call.action, "source_message_id")) entry["source_message_id"] = *source;
    scene_audio_state_mut(call.state, scene, audio);
    return {};
}

}  // namespace corvalen::domain::actions

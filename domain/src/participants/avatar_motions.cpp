/*
 * Starts and stops avatar motions for a participant, working directly on the shared JSON state.
 * apply_motion_command takes a request through a chain of checks, then hands it to
 * stop_motion_playback or start_motion_playback, which do the writing. Two stored values guard
 * against late requests: the motion target generation, which must match the participant's current
 * one, and motion_intent_seq, which must grow with each accepted command. A refusal returns before
 * either writer runs, so the stored number stays and the same number can be sent again.
 */
#include "corvalen/domain/avatar_motions.h"

#include <array>

#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/participant_scene.h"

namespace corvalen::domain {

namespace {

// The numeric value of an entry is its row in kMotionRefusals, so both must keep the same order,
// counting from zero.
enum class MotionRefusal : std::uint8_t {
    UnknownCommand,
    StaleTarget,
    InvalidIntent,
    SessionNotOpen,
    NotEntered,
    UnsupportedAvatar,
    NotOwned,
};

struct MotionRefusalText {
    std::string_view code;
    std::string_view message;
};

// StaleTarget has the value 1 and so picks the second row, stale_motion_target. SessionNotOpen and
// NotEntered share the code FORBIDDEN and differ only in their message.
constexpr std::array<MotionRefusalText, 7> kMotionRefusals = {{
    {"unknown_command", "不明なモーション操作です"},
    {"stale_motion_target", "操作するアバターが変わりました。もう一度選択してください"},
    {"invalid_motion_intent", "モーション操作の順序が不正です"},
    {"FORBIDDEN", "入室準備が完了するとモーションを再生できます"},
    {"FORBIDDEN", "セッションに参加してから再生してください"},
    {"unsupported_motion_avatar", "VRMアバターを選ぶと利用できます"},
    {"motion_not_owned", "自分のモーションまたは標準モーションを選択してください"},
}};

std::unexpected<DomainError> motion_command_error(MotionRefusal refusal) {
    const MotionRefusalText& text = kMotionRefusals[static_cast<std::size_t>(refusal)];
    return std::unexpected(domain_error(text.code, std::string(text.message)));
}

const Json& possessed_character(const Json& participant) {
    return member_or_null(member_or_null(participant, "possession"), "character_id");
}

Json json_or_null(const std::optional<std::string_view>& text) { return text ? Json(std::string(*text)) : Json(); }

Json render_ref(std::string_view motion_asset_id, std::string_view participant_id) {
    return Json{{"motion_asset_id", std::string(motion_asset_id)},
                {"operator_participant_id", std::string(participant_id)},
                {"permission", "render_only"}};
}

// The participant record under `id`, when it is one to write into.
Json* participant_record(Json& state, std::string_view id) {
    Json* participants = find_member(state, "participants");
    Json* record = participants != nullptr ? find_member(*participants, id) : nullptr;
    return record != nullptr && record->is_object() ? record : nullptr;
}

// Without a playback_id, whatever the participant is playing is stopped; with one, only that
// playback is. If "a" is playing and the request names "b", the answer has stopped false and "a"
// goes on. `stopped` tells that the request matched, so a request without an id reports true even
// when nothing was playing.
Json stop_motion_playback(Json& state, std::string_view participant_id, const Json& payload, std::uint64_t intent_seq) {
    const Json& requested = member_or_null(payload, "playback_id");
    const Json& current = member_or_null(member_or_null(state, "avatar_motion_playbacks"), participant_id);
    // Worked out before the erase, because `current` refers to the entry that the erase removes.
    const bool selected = requested.is_null() || json_equal(requested, member_or_null(current, "playback_id"));
    // The number is recorded even when another playback was named, so a repeat of this command is
    // ignored afterwards.
    if (Json* record = participant_record(state, participant_id)) (*record)["motion_intent_seq"] = intent_seq;
    Json* playbacks = find_member(state, "avatar_motion_playbacks");
    if (selected && playbacks != nullptr && playbacks->is_object()) playbacks->erase(std::string(participant_id));
    return Json{{"intent_seq", intent_seq}, {"stopped", selected}};
}

// A participant has one playback slot, so a new start replaces the running one under a fresh
// playback_id. Render references are kept per asset instead, and stop_motion_playback leaves them
// in place.
Json start_motion_playback(Json& state, std::string_view participant_id, const Json& participant, const Json& payload,
                           std::string_view motion_asset_id, const UsableMotionSource& source,
                           const MotionAvatar& avatar, std::uint64_t intent_seq, std::int64_t now) {
    std::string playback_id = new_prefixed_id("motion");
    const Json& loop = member_or_null(payload, "loop");
    // Built in full before the first write: apply_motion_command passes a `participant` that
    // refers into `state`, and the entry should record the values the checks were made on.
    Json playback{
        {"playback_id", playback_id},
        {"motion_asset_id", std::string(motion_asset_id)},
        {"asset_content_hash", source.asset_content_hash},
        {"participant_id", std::string(participant_id)},
        {"motion_target_generation", participant_motion_target(participant)},
        {"intent_seq", intent_seq},
        {"avatar_asset_id", avatar.asset_id ? Json(*avatar.asset_id) : Json()},
        {"state_epoch", member_or_null(state, "state_epoch")},
        {"elapsed_ms", 0},
        {"duration_ms", source.duration_ms},
        {"loop", loop.is_boolean() && loop.get<bool>()},
        {"playing", true},
        {"scene_id", json_or_null(participant_scene_id(state, participant))},
        {"presence_generation", member_or_null(participant, "presence_generation")},
        {"possession_character_id", possessed_character(participant)},
        {"started_at", now},
    };
    const std::string id(participant_id);
    const std::string asset(motion_asset_id);
    if (Json* record = participant_record(state, participant_id)) (*record)["motion_intent_seq"] = intent_seq;
    writable_object_member(state, "avatar_motion_playbacks")[id] = std::move(playback);
    writable_object_member(writable_object_member(state, "avatar_motion_render_refs"), id)[asset] =
        render_ref(motion_asset_id, participant_id);
    return Json{{"intent_seq", intent_seq}, {"playback_id", std::move(playback_id)}};
}

}  // namespace

// An empty result covers an unknown asset, a foreign owner, a bad duration and a missing hash
// alike; apply_motion_command reports them all as NotOwned. Builtin sources skip the owner
// comparison but still need a valid duration and hash.
std::optional<UsableMotionSource> usable_motion_source(const Json& state, const Json& participant,
                                                       std::string_view motion_asset_id) {
    const Json& entry = member_or_null(member_or_null(state, "avatar_motion_sources"), motion_asset_id);
    if (!entry.is_object()) return std::nullopt;
    if (!is_true(member_or_null(entry, "builtin")) &&
        !json_equal(member_or_null(entry, "owner_identity_id"), member_or_null(participant, "identity_id")))
        return std::nullopt;
    const auto duration = as_unsigned(member_or_null(entry, "duration_ms"));
    if (!duration || *duration < 1 || *duration > kMaxMotionDurationMs) return std::nullopt;
    const auto hash = as_text(member_or_null(entry, "asset_content_hash"));
    if (!hash || hash->empty()) return std::nullopt;
    return UsableMotionSource{std::string(*hash), *duration};
}

// The preset "none" wins over any asset_id. Otherwise an asset_id with text is usable under any
// preset, and a null one only under "standard", where the result carries no asset id. An empty
// asset_id is turned down before "standard" is considered.
MotionAvatar motion_avatar_asset(const Json& avatar) {
    const auto preset = as_text(member_or_null(avatar, "preset"));
    if (preset == "none") return {};
    const Json& asset = member_or_null(avatar, "asset_id");
    if (asset.is_string()) {
        const auto& id = asset.get_ref<const std::string&>();
        if (id.empty()) return {};
        return {true, id};
    }
    if (preset == "standard" && asset.is_null()) return {true, std::nullopt};
    return {};
}

std::expected<Json, DomainError> apply_motion_command(Json& state, const Json& actor, std::string_view command_type,
                                                      const Json& payload, std::int64_t now) {
    const bool play = command_type == "motion.play";
    if (!play && command_type != "motion.stop") return motion_command_error(MotionRefusal::UnknownCommand);
    const auto actor_id = required_string_field(actor, "id");
    if (!actor_id) return std::unexpected(actor_id.error());
    const std::string participant_id(*actor_id);
    const Json& participant = member_or_null(member_or_null(state, "participants"), participant_id);

    // Checked ahead of the sequence number, so a command for an earlier target is answered with
    // StaleTarget rather than quietly ignored.
    const auto target = as_text(member_or_null(payload, "motion_target_generation"));
    if (!target || *target != participant_motion_target(participant))
        return motion_command_error(MotionRefusal::StaleTarget);
    const auto intent_seq = as_unsigned(member_or_null(payload, "intent_seq"));
    if (!intent_seq || *intent_seq < 1 || *intent_seq > kMaxMotionIntentSeq)
        return motion_command_error(MotionRefusal::InvalidIntent);
    // A participant with no stored number counts as 0, so 1, the lowest number accepted, works for
    // the first command.
    const std::uint64_t stored = as_unsigned(member_or_null(participant, "motion_intent_seq")).value_or(0);
    // Repeated and late commands succeed without effect and report the stored number. With 5
    // stored, both 4 and 5 return ignored with intent_seq 5, while 6 goes on.
    if (*intent_seq <= stored) return Json{{"ignored", true}, {"intent_seq", stored}};

    // Stopping branches off before the session, presence and avatar checks, so a motion can still
    // be ended once the session is no longer open or the participant is not ready.
    if (!play) return stop_motion_playback(state, participant_id, payload, *intent_seq);

    if (as_text(member_or_null(state, "status")) != "open") return motion_command_error(MotionRefusal::SessionNotOpen);
    const auto presence = read_participant_presence_flags(participant);
    if (!presence.connected || !presence.ready || presence.pending_teleport)
        return motion_command_error(MotionRefusal::NotEntered);
    const Json avatar_value = effective_avatar_value(state, participant);
    const MotionAvatar avatar = motion_avatar_asset(avatar_value);
    if (!avatar.usable) return motion_command_error(MotionRefusal::UnsupportedAvatar);
    // The client names the avatar and character it meant to animate, and a change in either since
    // then makes the request stale. The comparison uses the raw asset_id, so a standard avatar
    // without an asset matches a null in the payload.
    if (!json_equal(member_or_null(payload, "avatar_asset_id"), member_or_null(avatar_value, "asset_id")) ||
        !json_equal(member_or_null(payload, "possession_character_id"), possessed_character(participant)))
        return motion_command_error(MotionRefusal::StaleTarget);
    const auto motion_asset_id = required_string_field(payload, "motion_asset_id");
    if (!motion_asset_id) return std::unexpected(motion_asset_id.error());
    const auto source = usable_motion_source(state, participant, *motion_asset_id);
    if (!source) return motion_command_error(MotionRefusal::NotOwned);
    return start_motion_playback(state, participant_id, participant, payload, *motion_asset_id, *source, avatar,
                                 *intent_seq, now);
}

}  // namespace corvalen::domain

// Presence samples: the pose of the author's avatar, its stance and
// movement flags, speaking level and expression.

#include <algorithm>
#include <array>
#include <cmath>

#include "browser_host/pose_checks.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/voice.h"

namespace corvalen::domain {
namespace {

// Fastest rise or fall of an avatar the host accepts, in m/s.
constexpr double kMaxVerticalVelocity = 100.0;
// Sample times are kept only while a JavaScript number holds them exactly.
constexpr std::uint64_t kSampleTimeLimit = 9007199254740992ULL;  // 2^53
// Longest face expression name, in bytes.
constexpr std::size_t kMaxExpressionBytes = 39;

constexpr std::array<std::string_view, 3> kStances = {"standing", "crouching", "prone"};

DomainError invalid_pose(std::string message) { return domain_error("INVALID_POSE", std::move(message)); }

using detail::finite_number;

// An absent flag and an explicit false end up the same, so a sample may leave out the flags that
// are off.
bool is_boolean_true(const Json& sample, std::string_view member) { return is_true(member_or_null(sample, member)); }

// The stance members of a sample, merged into `stored`.
std::expected<void, DomainError> read_stance_fields(const Json& sample, Json& stored) {
    const Json& stance = member_or_null(sample, "stance");
    if (stance.is_null()) {
        // A sample without a stance is stored as standing, so a stored sample has a stance whether
        // or not one was sent; an unknown stance refuses the sample instead.
        stored["stance"] = "standing";
    } else {
        const auto text = as_text(stance);
        if (!text || std::find(kStances.begin(), kStances.end(), *text) == kStances.end()) {
            return std::unexpected(invalid_pose("姿勢の種類が不正です"));
        }
        stored["stance"] = *text;
    }
    stored["fly"] = is_boolean_true(sample, "fly");
    stored["sprinting"] = is_boolean_true(sample, "sprinting");
    // Unlike the two flags above, this member is stored only when sent, so a reader can tell "not
    // on the ground" from "not reported".
    if (const Json& grounded = member_or_null(sample, "grounded"); !grounded.is_null()) {
        if (!grounded.is_boolean()) return std::unexpected(invalid_pose("接地状態が不正です"));
        stored["grounded"] = grounded;
    }
    if (const Json& velocity = member_or_null(sample, "vertical_velocity"); !velocity.is_null()) {
        const auto number = finite_number(velocity);
        // The limit holds in both directions: -100 passes and 100.5 refuses the whole sample.
        if (!number || std::fabs(*number) > kMaxVerticalVelocity) {
            return std::unexpected(invalid_pose("垂直速度が不正です"));
        }
        stored["vertical_velocity"] = *number;
    }
    return {};
}

// Whether the sample belongs to the session as it stands now. A false here makes host_update_pose
// answer null rather than an error, before the poses are looked at. The epoch and generation must
// both match: a sample carrying epoch 4 when the state is at 5 is passed over.
bool sample_applies(const Json& state, const Json& participant, const Json& sample) {
    const SessionStatus status = session_status(state);
    if (status != SessionStatus::Open && status != SessionStatus::Paused) return false;
    if (!is_true(member_or_null(participant, "connected")) || !is_true(member_or_null(participant, "ready"))) {
        return false;
    }
    if (!member_or_null(participant, "pending_teleport").is_null()) return false;
    return json_equal(member_or_null(sample, "state_epoch"), member_or_null(state, "state_epoch")) &&
           json_equal(member_or_null(sample, "presence_generation"),
                      member_or_null(participant, "presence_generation"));
}

// Having no scene is kept as an explicit null, which presence_sample_valid later compares with the
// participant's current scene.
Json scene_value(const Json& state, const Json& participant) {
    const auto scene = participant_scene_id(state, participant);
    return scene ? Json(std::string(*scene)) : Json(nullptr);
}

}  // namespace

// A missing position or rotation reads as null, which is no array, and fails. The position limit
// applies to each coordinate by itself. For the rotation, (0, 0, 0, 1) passes with squared length
// 1, while (0, 0, 0, 1.01) gives 1.0201 and fails.
bool is_valid_pose(const Json& pose) {
    return pose.is_object() && detail::finite_numbers(member_or_null(pose, "position"), 3, detail::kMaxWorldCoordinate) &&
           detail::unit_rotation(member_or_null(pose, "rotation"));
}

// Answers an error for an unknown participant or malformed sample, null for one that does not
// apply, and otherwise the public form of what was stored. Each of these checks comes before the
// first write, so a refused sample leaves the participant's earlier one in place.
std::expected<Json, DomainError> host_update_pose(BrowserHost& host, std::string_view identity, const Json& sample,
                                                  std::int64_t now) {
    const Json& state = *host.state;
    auto found = find_participant(state, identity);
    if (!found) return std::unexpected(found.error());
    const Json& participant = **found;
    if (!sample_applies(state, participant, sample)) return Json(nullptr);
    for (std::string_view pose : {"body", "head"}) {
        if (!is_valid_pose(member_or_null(sample, pose))) return std::unexpected(invalid_pose("姿勢データが不正です"));
    }
    // Hands are optional, unlike body and head, but one that is sent must be a valid pose.
    for (std::string_view hand : {"left_hand", "right_hand"}) {
        const Json& pose = member_or_null(sample, hand);
        if (!pose.is_null() && !is_valid_pose(pose)) return std::unexpected(invalid_pose("姿勢データが不正です"));
    }
    auto id = required_string_field(participant, "id");
    if (!id) return std::unexpected(id.error());
    // An own copy, because the id is still needed after the state is opened for writing below.
    const std::string participant_id(*id);

    // The underscored members record the circumstances the sample was taken under, for
    // presence_sample_valid to compare later. The timestamp is the host's `now`; the sender's own
    // time goes in separately as sample_time_ms.
    Json stored = Json::object({{"_presence_generation", member_or_null(participant, "presence_generation")},
                                {"_scene_id", scene_value(state, participant)},
                                {"_state_epoch", member_or_null(state, "state_epoch")},
                                {"body", member_or_null(sample, "body")},
                                {"fly", is_boolean_true(sample, "fly")},
                                {"head", member_or_null(sample, "head")},
                                {"participant_id", participant_id},
                                {"sprinting", is_boolean_true(sample, "sprinting")},
                                {"timestamp", now}});
    // 9007199254740991 is the largest time kept. A larger or unreadable one is left out and the
    // sample still stands.
    if (const auto time = as_unsigned(member_or_null(sample, "sample_time_ms")); time && *time < kSampleTimeLimit) {
        stored["sample_time_ms"] = *time;
    }
    if (auto stance = read_stance_fields(sample, stored); !stance) return std::unexpected(stance.error());
    for (std::string_view hand : {"left_hand", "right_hand"}) {
        if (const Json& pose = member_or_null(sample, hand); !pose.is_null()) stored[std::string(hand)] = pose;
    }
    const Json avatar = effective_avatar_value(state, participant);
    // An avatar with no preset at all still passes this test, since an absent text differs from
    // "none".
    if (const auto asset = as_text(member_or_null(avatar, "asset_id"));
        asset && as_text(member_or_null(avatar, "preset")) != "none") {
        stored["avatar_asset_id"] = *asset;
    }
    // A level outside the range is clamped, not refused: 1.7 is stored as 1. A muted participant,
    // or one whose voice channel is not "proximity", gets no level at all.
    if (const auto speaking = finite_number(member_or_null(sample, "speaking"));
        speaking && !is_true(member_or_null(participant, "server_muted")) &&
        participant_voice_channel(state, participant_id) == "proximity") {
        stored["speaking"] = std::clamp(*speaking, 0.0, 1.0);
    }
    // The limit counts bytes, so 13 characters of three bytes each just fit. A longer expression
    // is dropped without refusing the sample.
    if (const auto expression = as_text(member_or_null(sample, "expression"));
        expression && expression->size() <= kMaxExpressionBytes) {
        stored["expression"] = *expression;
    }

    set_participant_body_pose(writable_host_state(host), participant_id, member_or_null(sample, "body"));
    // The answer must be built before the next line moves `stored` away.
    Json answer = public_presence_sample(stored);
    host.presence_samples.insert_or_assign(participant_id, std::move(stored));
    return answer;
}

// Asks again, against the current state, what held when the sample was stored. It does not look at
// the connected and ready flags or the session status, which sample_applies checks only on
// arrival.
bool presence_sample_valid(const Json& state, std::string_view participant_id, const Json& stored) {
    const Json& participant = member_or_null(member_or_null(state, "participants"), participant_id);
    if (!json_equal(member_or_null(stored, "_state_epoch"), member_or_null(state, "state_epoch"))) return false;
    if (!json_equal(member_or_null(stored, "_presence_generation"),
                    member_or_null(participant, "presence_generation"))) {
        return false;
    }
    const auto scene = participant_scene_id(state, participant);
    // The scenes must agree in both directions: a sample stored without a scene stops being valid
    // once the participant has one, and the reverse.
    if (const auto stored_scene = as_text(member_or_null(stored, "_scene_id"))) {
        if (scene != stored_scene) return false;
    } else if (scene) {
        return false;
    }
    return member_or_null(participant, "pending_teleport").is_null() &&
           !is_true(member_or_null(participant, "removed")) && !is_true(member_or_null(participant, "banned"));
}

void retain_valid_presence_samples(BrowserHost& host) {
    std::erase_if(host.presence_samples, [&](const auto& entry) {
        return !presence_sample_valid(*host.state, entry.first, entry.second);
    });
}

// Underscored members are withheld unless renamed here, so `_scene_id` does not appear in the
// result, and a new private member stays private by default.
Json public_presence_sample(const Json& stored) {
    Json shown = Json::object();
    for (const auto& [key, value] : stored.items()) {
        if (key == "_state_epoch") {
            shown["state_epoch"] = value;
        } else if (key == "_presence_generation") {
            shown["presence_generation"] = value;
        } else if (!key.starts_with("_")) {
            shown[key] = value;
        }
    }
    return shown;
}

}  // namespace corvalen::domain

#pragma once
// Which avatar a participant shows, and its body pose.
//
// A participant shows its own `avatar`, or while it possesses a character
// that character's avatar. A possessed character that can no longer be
// shown (stowed, without avatar or placement, deleted) shows as
// {"asset_id": null, "preset": "none"}, never as the participant's own.

#include <string_view>

#include "corvalen/domain/before_operation.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Height of the standard avatar description (a float).
inline constexpr double kStandardAvatarHeight = 1.7;

// The avatar a participant shows: a value held in the state or a new one.
class EffectiveAvatar {
public:
    explicit EffectiveAvatar(const Json* held) : held_(held) {}
    explicit EffectiveAvatar(Json made) : made_(std::move(made)) {}
    const Json& value() const { return held_ != nullptr ? *held_ : made_; }

private:
    const Json* held_ = nullptr;
    Json made_;
};

// The participant's `avatar` (null when missing) without a possession; a
// usable possessed character's `avatar_config` object, or {"asset_id",
// "height": 1.7, "preset": "standard"}; else the none description.
EffectiveAvatar effective_avatar(const Json& state, const Json& participant);
// The same in the state before an operation.
EffectiveAvatar effective_avatar(const BeforeOperation& before, const Json& participant);
Json effective_avatar_value(const Json& state, const Json& participant);

// {"character_id"} when the participant possesses a usable character listed
// for the viewer; null otherwise.
Json project_effective_avatar(const Json& state, const Json& participant, const Json& viewer);

// The pose's `position` is valid and its `rotation` is missing, null or
// valid.
bool valid_body_pose(const Json& pose);

// Stores a valid pose as the participant's `body_position` (and
// `body_rotation` when given), unless a teleport is pending; a possessed
// character's placement follows. True when the stored pose changed
// (strictly: 1 and 1.0 differ).
bool set_participant_body_pose(Json& state, std::string_view participant_id, const Json& pose);

}  // namespace corvalen::domain

#pragma once
// The game commands of a live session: every admitted command outside the
// item, edit, lease and chat families. Each type, matched exactly, goes to
// its handler: the participant, motion, timer, character, handout, scene,
// audio, automation and voice rules, or one of the handlers here (ready,
// leave, settings, preferences, avatar, teleports, timelines, scene order,
// effects, presentations, interactions, server mute).
//
// `settings` holds `dice_system` (stored as the GM sent it; readers take a
// non-empty text, else "DiceBot"), `voice_mode` ("off", "proximity",
// "group"; anything else reads as "off") and `show_nameplates` (a boolean;
// anything else reads as true). Only "session.settings" changes them.
//
// A handler may have written to the state before it fails: admission runs
// it on a working copy that it drops on failure.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest throw of a placed throwable object, in distance units per second.
inline constexpr double kMaxThrowSpeed = 15.0;

// Avatar height: 1.7 when none is sent, clamped to 0.5..3.0.
inline constexpr double kDefaultAvatarHeight = 1.7;
inline constexpr double kMinAvatarHeight = 0.5;
inline constexpr double kMaxAvatarHeight = 3.0;

// "unknown_command" "未対応コマンド: {type}".
DomainError unknown_command_error(std::string_view type);

// The command's result, or the handler's error; "unknown_command"
// "未対応コマンド: {type}" for a type no handler takes.
std::expected<Json, DomainError> apply_game_command(Json& state, const Json& actor, std::string_view type,
                                                    const Json& payload, std::int64_t now);

}  // namespace corvalen::domain

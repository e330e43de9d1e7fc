#pragma once
// The timeline rules the store's reference checks walk with.
//
// FIXME: stand-ins for validation's validate_timeline and find_sync_effect
// (corvalen/validation/timeline.h), which are not in this build yet; switch
// to those and delete this file when they are.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

// The action first, then the action of every step when it is a valid
// "timeline.start"; the failing rule's message otherwise.
std::expected<std::vector<const Json*>, std::string> validate_timeline(const Json& action);

// The asset id of the one "effect.play" step of a time (a run of steps at
// equal times), or the message that a synchronised step after it cannot
// follow it.
std::expected<std::string, std::string> find_sync_effect(std::span<const Json> steps);

// The lengths of the times of `steps`: maximal runs of neighbours whose
// `at_ms` are equal JSON values (a step without one counts as null).
std::vector<std::size_t> time_group_sizes(const Json& steps);

inline constexpr std::string_view kSyncEffectMessage =
    "表示を合わせるには、直前の時刻に画面エフェクトの再生を1つ指定してください。";
inline constexpr std::string_view kSyncPlacementMessage =
    "表示を合わせる設定は、前の操作から待ち時間がある操作に指定してください。";
inline constexpr std::string_view kSyncFlagMessage = "表示を合わせる設定にはtrueかfalseを指定してください。";

}  // namespace corvalen::local_authoring::detail

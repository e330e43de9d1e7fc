#pragma once
// The time groups and messages of the store's effect-sync check; the
// timeline rules themselves are validation's (corvalen/validation/timeline.h).

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

// The lengths of the times of `steps`: maximal runs of neighbours whose
// `at_ms` are equal JSON values (a step without one counts as null).
std::vector<std::size_t> time_group_sizes(const Json& steps);

inline constexpr std::string_view kSyncEffectMessage =
    "表示を合わせるには、直前の時刻に画面エフェクトの再生を1つ指定してください。";
inline constexpr std::string_view kSyncPlacementMessage =
    "表示を合わせる設定は、前の操作から待ち時間がある操作に指定してください。";
inline constexpr std::string_view kSyncFlagMessage = "表示を合わせる設定にはtrueかfalseを指定してください。";

}  // namespace corvalen::local_authoring::detail

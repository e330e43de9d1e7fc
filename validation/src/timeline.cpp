/*
 * Validates a timeline action and flattens it into a list of pointers to the action and its step
 * actions. validate_timeline checks step count, times and nested actions, then hands the action to
 * validate_effect_sync, which groups steps by equal time. A step that asks for sync needs one
 * effect playback in the group before it, which find_sync_effect looks for. The returned pointers
 * refer to the caller's JSON, so that JSON must outlive the list and stay unmodified.
 */
#include "corvalen/validation/timeline.h"

#include <string_view>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

constexpr std::string_view kTimelinePrefix = "timeline.";

constexpr const char* kNoSingleEffect = "表示を合わせるには、直前の時刻に画面エフェクトの再生を1つ指定してください。";
constexpr const char* kSyncNeedsWait = "表示を合わせる設定は、前の操作から待ち時間がある操作に指定してください。";
constexpr const char* kSyncNotBoolean = "表示を合わせる設定にはtrueかfalseを指定してください。";

bool is_effect_step(const Json& step) {
    return step.is_object() && detail::is_text(lookup(lookup(step, "action"), "type"), "effect.play");
}

// Null or false is fine; true asks for sync; anything else is refused.
enum class SyncFlag { Off, On, Invalid };

SyncFlag sync_flag(const Json& step) {
    const Json& flag = lookup(step, "sync_with_previous_effect");
    if (flag.is_null()) return SyncFlag::Off;
    // get<bool> throws on other types, so this test comes first. The number 1 therefore ends as
    // Invalid, not On.
    if (!flag.is_boolean()) return SyncFlag::Invalid;
    return flag.get<bool>() ? SyncFlag::On : SyncFlag::Off;
}

}  // namespace

std::expected<ActionList, ValidationFailure> validate_timeline(const Json& action) {
    // The action itself is entry 0, and step k of a timeline lands at k + 1. Any other action type
    // returns with just this entry, so callers can treat both cases alike.
    ActionList list{&action};
    if (!detail::is_text(lookup(action, "type"), "timeline.start")) return list;
    const Json& steps = lookup(action, "steps");
    if (!steps.is_array() || steps.empty() || steps.size() > kMaxTimelineSteps) {
        return std::unexpected(ValidationFailure{"timelineは1〜128段階です"});
    }
    std::uint64_t previous = 0;
    for (const Json& step : steps) {
        const Json& at = lookup(step, "at_ms");
        if (!detail::is_non_negative_integer(at) || at.get<std::uint64_t>() > kMaxTimelineMs) {
            return std::unexpected(ValidationFailure{"timeline時刻は0〜24時間の整数msです"});
        }
        const auto at_ms = at.get<std::uint64_t>();
        // Equal times are allowed: 0, 500, 500 passes, while 500, 400 fails.
        if (at_ms < previous) return std::unexpected(ValidationFailure{"timelineは時刻順に並べてください"});
        previous = at_ms;
        const Json& step_action = lookup(step, "action");
        const Json& type = lookup(step_action, "type");
        if (!step_action.is_object() || !type.is_string()) {
            return std::unexpected(ValidationFailure{"timelineのActionが必要です"});
        }
        // The prefix covers timeline.stop as well as timeline.start. With no timeline inside a
        // timeline, one level of flattening is enough.
        if (type.get_ref<const std::string&>().starts_with(kTimelinePrefix)) {
            return std::unexpected(ValidationFailure{"timelineを入れ子にはできません"});
        }
        list.push_back(&step_action);
    }
    // Runs last because grouping relies on the order checked above: steps with the same time must
    // be neighbours.
    if (auto synced = validate_effect_sync(action); !synced) return std::unexpected(std::move(synced.error()));
    return list;
}

ValidationResult validate_effect_sync(const Json& action) {
    if (!detail::is_text(lookup(action, "type"), "timeline.start")) return validation_ok();
    const Json& steps = lookup(action, "steps");
    // Malformed steps are accepted here, so a direct call does not replace validate_timeline.
    if (!steps.is_array()) return validation_ok();
    const auto& list = steps.get_ref<const Json::array_t&>();
    std::size_t group_start = 0;       // first step of the current time group
    std::size_t previous_start = 0;    // first step of the group before it
    bool has_previous = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // With times 0, 0, 500 the change is seen at i = 2, giving previous_start 0 and
        // group_start 2. has_previous is needed because 0 is both the initial previous_start and a
        // real index.
        if (i > 0 && !json_equal(lookup(list[i], "at_ms"), lookup(list[group_start], "at_ms"))) {
            previous_start = group_start;
            group_start = i;
            has_previous = true;
        }
        const SyncFlag flag = sync_flag(list[i]);
        if (flag == SyncFlag::Off) continue;
        if (flag == SyncFlag::Invalid) return validation_failure(kSyncNotBoolean);
        // Only the first step of a later group may ask for sync. With times 0, 0, 500, 500 that is
        // index 2; index 3 has no wait before it.
        if (!has_previous || i != group_start) return validation_failure(kSyncNeedsWait);
        // Groups are contiguous, so the previous one ends where the current one starts. In the
        // example it covers indices 0 and 1.
        const std::span<const Json> previous_group(list.data() + previous_start, group_start - previous_start);
        if (auto effect = find_sync_effect(previous_group); !effect) return std::unexpected(std::move(effect.error()));
    }
    return validation_ok();
}

std::expected<std::string, ValidationFailure> find_sync_effect(std::span<const Json> group) {
    const Json* effect = nullptr;
    for (const Json& step : group) {
        if (!is_effect_step(step)) continue;
        // A second effect is refused even if it plays the same asset. None, several, or one
        // without a usable asset_id all give the same message.
        if (effect != nullptr) return std::unexpected(ValidationFailure{kNoSingleEffect});
        effect = &step;
    }
    if (effect == nullptr) return std::unexpected(ValidationFailure{kNoSingleEffect});
    const Json& asset_id = lookup(lookup(*effect, "action"), "asset_id");
    if (!asset_id.is_string() || asset_id.get_ref<const std::string&>().empty()) {
        return std::unexpected(ValidationFailure{kNoSingleEffect});
    }
    return asset_id.get<std::string>();
}

}  // namespace corvalen::validation

#include "timeline_rules.h"

#include "json_members.h"

namespace corvalen::local_authoring::detail {
namespace {

// A timeline runs 1 to 128 steps within one day.
constexpr std::size_t kMaxTimelineSteps = 128;
constexpr std::uint64_t kMaxTimelineMs = 86400000;

std::expected<void, std::string> validate_effect_sync(const Json& steps) {
    const auto groups = time_group_sizes(steps);
    std::size_t start = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t k = 0; k < groups[g]; ++k) {
            const Json& flag = member_or_null(steps[start + k], "sync_with_previous_effect");
            if (flag.is_null() || (flag.is_boolean() && !flag.get<bool>())) continue;
            if (!flag.is_boolean()) return std::unexpected(std::string(kSyncFlagMessage));
            if (g == 0 || k > 0) return std::unexpected(std::string(kSyncPlacementMessage));
            const std::size_t previous = start - groups[g - 1];
            const auto& elements = steps.get_ref<const Json::array_t&>();
            const auto group = std::span<const Json>(elements.data() + previous, groups[g - 1]);
            if (auto effect = find_sync_effect(group); !effect) return std::unexpected(std::move(effect.error()));
        }
        start += groups[g];
    }
    return {};
}

}  // namespace

std::vector<std::size_t> time_group_sizes(const Json& steps) {
    std::vector<std::size_t> sizes;
    if (!steps.is_array()) return sizes;
    const Json* previous = nullptr;
    for (const Json& step : steps) {
        const Json& at = member_or_null(step, "at_ms");
        if (previous != nullptr && json_equal(*previous, at)) {
            ++sizes.back();
        } else {
            sizes.push_back(1);
        }
        previous = &at;
    }
    return sizes;
}

std::expected<std::string, std::string> find_sync_effect(std::span<const Json> steps) {
    const Json* effect = nullptr;
    for (const Json& step : steps) {
        const Json& action = member_or_null(step, "action");
        if (!is_text_equal(member_or_null(action, "type"), "effect.play")) continue;
        if (effect != nullptr) return std::unexpected(std::string(kSyncEffectMessage));
        effect = &action;
    }
    if (effect == nullptr) return std::unexpected(std::string(kSyncEffectMessage));
    const std::string* asset = text_member(*effect, "asset_id");
    if (asset == nullptr || asset->empty()) return std::unexpected(std::string(kSyncEffectMessage));
    return *asset;
}

std::expected<std::vector<const Json*>, std::string> validate_timeline(const Json& action) {
    std::vector<const Json*> actions{&action};
    if (!is_text_equal(member_or_null(action, "type"), "timeline.start")) return actions;
    const Json& steps = member_or_null(action, "steps");
    if (!steps.is_array() || steps.empty() || steps.size() > kMaxTimelineSteps) {
        return std::unexpected(std::string("timelineは1〜128段階です"));
    }
    std::uint64_t previous = 0;
    for (const Json& step : steps) {
        const auto at = non_negative_integer(member_or_null(step, "at_ms"));
        if (!at || *at > kMaxTimelineMs) return std::unexpected(std::string("timeline時刻は0〜24時間の整数msです"));
        if (*at < previous) return std::unexpected(std::string("timelineは時刻順に並べてください"));
        previous = *at;
        const Json& inner = member_or_null(step, "action");
        const std::string* type = text_member(inner, "type");
        if (type != nullptr && type->size() >= 9 && type->starts_with("timeline.")) {
            return std::unexpected(std::string("timelineを入れ子にはできません"));
        }
        if (type == nullptr) return std::unexpected(std::string("timelineのActionが必要です"));
        actions.push_back(&inner);
    }
    if (auto ok = validate_effect_sync(steps); !ok) return std::unexpected(std::move(ok.error()));
    return actions;
}

}  // namespace corvalen::local_authoring::detail

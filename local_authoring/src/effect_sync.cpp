// Steps that ask to be shown in time with the screen effect of the time
// before them: the flag must sit on the first step of a later time, and that
// earlier time must play exactly one screen effect.

#include "corvalen/local_authoring/project_operations.h"
#include "json_members.h"
#include "corvalen/validation/timeline.h"
#include "timeline_rules.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// The automation an edit operation writes, or nullptr.
const Json* automation_from_edit_operation(const Json& operation) {
    const Json& type = member_or_null(operation, "type");
    if (detail::is_text_equal(type, "collection.upsert") &&
        detail::is_text_equal(member_or_null(operation, "collection"), "automations")) {
        return &member_or_null(operation, "entity");
    }
    if (detail::is_text_equal(type, "automation.upsert")) return &member_or_null(operation, "value");
    return nullptr;
}

// The effect asset a synchronised step follows must, when the lookup knows
// it, be an effect drawn on the screen.
ReferenceCheck check_sync_asset(const std::string& asset_id, const AssetLookup& assets) {
    const auto it = assets.find(asset_id);
    if (it == assets.end() || !it->second.is_object()) return {};
    const Json& record = it->second;
    const Json& kind = member_or_null(record, "kind");
    if (kind.is_string() && kind.get_ref<const std::string&>() != "effect") return refuse(detail::kSyncEffectMessage);
    const Json& target = member_or_null(member_or_null(member_or_null(record, "metadata"), "effect"), "target");
    if (target.is_string() && target.get_ref<const std::string&>() != "screen") {
        return refuse(detail::kSyncEffectMessage);
    }
    return {};
}

ReferenceCheck check_timeline_steps(const Json& steps, const AssetLookup& assets) {
    const auto groups = detail::time_group_sizes(steps);
    const auto& elements = steps.get_ref<const Json::array_t&>();
    std::size_t start = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t k = 0; k < groups[g]; ++k) {
            const Json& flag = member_or_null(elements[start + k], "sync_with_previous_effect");
            if (flag.is_null() || (flag.is_boolean() && !flag.get<bool>())) continue;
            if (!flag.is_boolean()) return refuse(detail::kSyncFlagMessage);
            if (g == 0 || k > 0) return refuse(detail::kSyncPlacementMessage);
            const std::size_t previous = start - groups[g - 1];
            auto effect = validation::find_sync_effect(std::span<const Json>(elements.data() + previous, groups[g - 1]));
            if (!effect) return std::unexpected(std::move(effect.error().message));
            if (auto ok = check_sync_asset(*effect, assets); !ok) return ok;
        }
        start += groups[g];
    }
    return {};
}

ReferenceCheck check_automation(const Json& automation, const AssetLookup& assets) {
    const Json& actions = member_or_null(automation, "actions");
    if (!actions.is_array()) return {};
    // Only an automation's own actions start timelines here; a timeline
    // inside a step is refused by the timeline rules themselves.
    for (const Json& action : actions) {
        if (!detail::is_text_equal(member_or_null(action, "type"), "timeline.start")) continue;
        const Json& steps = member_or_null(action, "steps");
        if (!steps.is_array()) continue;
        if (auto ok = check_timeline_steps(steps, assets); !ok) return ok;
    }
    return {};
}

}  // namespace

ReferenceCheck check_effect_sync(const Json& value, const AssetLookup& assets) {
    if (const Json& automations = member_or_null(value, "automations"); automations.is_object()) {
        for (const auto& [id, automation] : automations.items()) {
            if (!automation.is_object()) continue;
            if (auto ok = check_automation(automation, assets); !ok) return ok;
        }
    }
    if (const Json& operations = member_or_null(value, "operations"); operations.is_array()) {
        for (const Json& operation : operations) {
            const Json* automation = automation_from_edit_operation(operation);
            if (automation == nullptr || !automation->is_object()) continue;
            if (auto ok = check_automation(*automation, assets); !ok) return ok;
        }
    }
    return {};
}

ReferenceCheck check_automation_effect_sync(const Json& value, const ProjectState& state) {
    return check_effect_sync(value, state.assets);
}

ReferenceCheck check_archive_automation_effect_sync(const Json& value, const AssetLookup& listing) {
    return check_effect_sync(value, listing);
}

ReferenceCheck check_import_automation_effect_sync(const Json& value, const AssetLookup& imported) {
    return check_effect_sync(value, imported);
}

}  // namespace corvalen::local_authoring

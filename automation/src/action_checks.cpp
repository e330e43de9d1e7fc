/*
 * Turns an automation's declared capabilities into a policy and holds each action against it
 * before the action is carried out. automation_capabilities builds the policy by adding the
 * resources that the automation's listed actions refer to. parse_automation_actions then expands
 * an action into the ones to check and passes them in turn to check_one, which looks at permission
 * first and at existence in the document second. A refusal is returned as text, and nothing here
 * changes the action or the document.
 */
#include "corvalen/automation/action_checks.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/timeline.h"
#include "corvalen/validation/transform_audience.h"
#include "json_lookup.h"

namespace corvalen::automation {
namespace {

using detail::member;

bool lists_text(const Json& list, std::string_view text) {
    return list.is_array() && std::ranges::any_of(list, [&](const Json& entry) { return detail::is_text(entry, text); });
}

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

std::expected<void, std::string> check_one(const Json& action, const Json& policy, const Json& document) {
    const Json& type_value = member(action, "type");
    if (!type_value.is_string()) return refuse("Action typeが必要です");
    const std::string& type = type_value.get_ref<const std::string&>();
    if (!lists_text(member(policy, "actions"), type)) return refuse("宣言されていないAction: " + type);
    if (type != "event.emit" && !validation::action_capabilities(type)) return refuse("未知のAction: " + type);
    // The id loop below skips ids that are not text, so a reclaim without a target has to be
    // refused here or it would pass.
    if (type == "item.reclaim" && !member(action, "target_object_id").is_string()) {
        return refuse("回収するObjectを指定してください");
    }
    // The permission test comes before the document lookup, so an id outside the policy gets the
    // same refusal whether or not the object exists.
    for (const char* key : {"target_object_id", "template_object_id", "parent_id"}) {
        const Json& id = member(action, key);
        if (!id.is_string()) continue;
        const std::string& text = id.get_ref<const std::string&>();
        if (!lists_text(member(policy, "objects"), text)) return refuse("許可対象外のObjectです");
        if (!detail::has_member(member(document, "objects"), text)) return refuse("ActionのObject参照がありません");
    }
    for (const auto& ref : validation::collect_action_refs(action)) {
        if (!lists_text(member(policy, ref.collection), ref.id)) {
            return refuse("許可対象外の資源です: " + std::string(ref.collection));
        }
        if (auto resolved = validation::check_action_refs(ref.collection, ref.id, document); !resolved) {
            return refuse(std::move(resolved.error().message));
        }
    }
    if (type == "state.set" || type == "state.increment") {
        // The scope must be given: a missing one is refused here, whereas a state condition reads
        // a missing scope as "session".
        const Json& scope = member(action, "scope");
        if (!detail::is_text(scope, "scene") && !detail::is_text(scope, "session")) {
            return refuse("state scopeはsessionまたはsceneです");
        }
    }
    if (type == "object.set_transform" || type == "object.animate_transform") {
        if (auto valid = validation::validate_transform(member(action, "transform")); !valid) {
            return refuse(std::move(valid.error().message));
        }
    }
    return {};
}

}  // namespace

Json automation_capabilities(const Json& automation) {
    Json policy = member(automation, "capabilities");
    const Json& actions = member(automation, "actions");
    if (!actions.is_array()) return policy;
    std::vector<validation::ActionRef> refs;
    for (const Json& action : actions) validation::walk_action_refs(action, refs);
    for (const auto& ref : refs) {
        // The replacement happens inside the loop, so an automation whose actions hold no
        // references keeps its policy as declared, even when that is null.
        if (!policy.is_object()) policy = Json::object();
        Json& ids = policy[std::string(ref.collection)];
        // A missing list, or a value that is not an array, becomes an empty list here; an existing
        // array keeps its entries and new ids go after them.
        if (!ids.is_array()) ids = Json::array();
        const Json id = ref.id;
        if (std::ranges::none_of(ids, [&](const Json& entry) { return json_equal(entry, id); })) ids.push_back(id);
    }
    return policy;
}

std::expected<void, std::string> parse_automation_actions(const Json& action, const Json& policy,
                                                          const Json& document) {
    auto expanded = validation::validate_timeline(action);
    if (!expanded) return refuse(std::move(expanded.error().message));
    // The first refusal ends the check, so one bad step refuses the whole timeline.
    for (const Json* each : *expanded) {
        if (auto checked = check_one(*each, policy, document); !checked) return checked;
    }
    return {};
}

}  // namespace corvalen::automation

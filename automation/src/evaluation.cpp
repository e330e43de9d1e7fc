/*
 * Selects the automations that an event triggers and runs them, turning one event into a list of
 * actions. evaluate_automations filters and orders the candidates, and EventRun then takes events
 * from a first-in, first-out queue, rechecks each candidate's condition, gathers its configured
 * and Lua actions and passes them to emit. An action that emits a custom event goes back onto the
 * queue one level deeper, and the others land in the result. One RunBudget is charged along the
 * whole path, and the first error ends the run without returning a partial result.
 */
#include "corvalen/automation/evaluation.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include "corvalen/automation/action_checks.h"
#include "corvalen/automation/condition_tree.h"
#include "corvalen/automation/lua_run.h"
#include "corvalen/validation/condition.h"
#include "json_lookup.h"

namespace corvalen::automation {
namespace {

using detail::has_member;
using detail::is_text;
using detail::member;

constexpr std::string_view kBadManualEvent = "手動実行イベントが不正です";
constexpr std::string_view kBuiltInEvent = "組込みイベントは直接発行できません";
// Emitted events must begin with this prefix: "custom.door" is accepted, while "manual.triggered"
// is refused, so an automation cannot imitate a built-in event.
constexpr std::string_view kCustomEventPrefix = "custom.";

// Action types whose output reaches exactly the audience they name, so a
// restricted event may still produce them for its own audience.
constexpr std::array<std::string_view, 6> kRestrictedOutputTypes = {
    "audio.play", "audio.stop", "effect.play", "effect.stop", "presentation.show", "presentation.hide",
};

// OwnerRestricted is the stricter form of Restricted: selection then compares the owner as well as
// the audience. Code that only cares whether output is limited tests for anything other than
// Public.
enum class Visibility { Public, Restricted, OwnerRestricted };

Visibility visibility_of(const Json& event) {
    const Json& scope = member(member(event, "audience"), "scope");
    if (!detail::is_restricted_scope(scope)) return Visibility::Public;
    return is_text(scope, "owner") ? Visibility::OwnerRestricted : Visibility::Restricted;
}

// The first `count` characters of valid UTF-8 text.
std::string_view take_chars(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. For "あb" with count
        // 1, the lead byte raises chars to 1, two continuation bytes are skipped, and the cut
        // falls before "b", at byte 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == count) return text.substr(0, i);
        ++chars;
    }
    return text;
}

// A non-integer, a float or an unsigned integer above the signed range
// counts as 0.
std::int64_t priority_of(const Json& automation) {
    const Json& priority = member(automation, "priority");
    // The JSON library reports unsigned values as integers too, so this branch has to come before
    // the signed read. Otherwise 2^63 would be converted to a negative number and sort first
    // instead of counting as 0.
    if (priority.is_number_integer() && priority.is_number_unsigned()) {
        const auto value = priority.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    if (priority.is_number_integer()) return priority.get<std::int64_t>();
    return 0;
}

// The view points into the automation's own string and must not outlive that JSON. An id that is
// missing or not a string gives an empty view, which sorts before the other ids of equal priority.
std::string_view id_text(const Json& automation) {
    const Json& id = member(automation, "id");
    return id.is_string() ? std::string_view(id.get_ref<const std::string&>()) : std::string_view();
}

std::unexpected<std::string> about(const Json& automation, std::string_view text) {
    return std::unexpected(automation_error(automation, text));
}

template <typename T>
std::expected<T, std::string> prefixed(const Json& automation, std::expected<T, std::string> result) {
    if (!result) return about(automation, result.error());
    return result;
}

// An event waiting to be processed. Its depth is the starting depth plus the number of emits that
// led to it.
struct QueuedEvent {
    Json event;
    std::uint64_t depth = 0;
    // nullopt means that the automations are selected when the event leaves the queue. An empty
    // vector is different: selection has been done and nothing matched, so nothing runs.
    std::optional<std::vector<AutomationCandidate>> candidates;
};

// What one evaluate_event_automations call keeps across its events.
class EventRun {
public:
    // Only references are stored, so the document, budget and builder must outlive this object.
    EventRun(const Json& document, RunBudget& budget, const LuaContextBuilder& build)
        : document_(document), budget_(budget), build_(build) {}

    // Processes the queue until it is empty. Events emitted while one candidate runs wait until
    // the remaining candidates of the current event are done, so a chain is worked through breadth
    // first.
    std::expected<void, std::string> run(QueuedEvent first) {
        queue_.push_back(std::move(first));
        while (!queue_.empty()) {
            // The entry is moved out before its candidates run because emit appends to the same
            // queue while handle is still reading this event.
            QueuedEvent entry = std::move(queue_.front());
            queue_.pop_front();
            if (!entry.candidates) {
                take_pending_event(budget_);
                auto selected = evaluate_automations(document_, entry.event, std::nullopt, entry.depth, budget_);
                // Returned as it stands: evaluate_automations has already put the automation's
                // name on the errors that concern one automation.
                if (!selected) return std::unexpected(std::move(selected.error()));
                entry.candidates = std::move(*selected);
            }
            for (const AutomationCandidate& candidate : *entry.candidates) {
                if (auto handled = handle(candidate, entry); !handled) {
                    return about(candidate.automation, handled.error());
                }
            }
        }
        return {};
    }

    // Moves the result out, so call it once, after run has succeeded.
    AutomationResult take_result() { return std::move(result_); }

private:
    // Builds the Lua context on first need and keeps it for the rest of the run, so later
    // candidates and chained events share one context. A run in which no condition or script needs
    // it never calls the builder.
    std::expected<void, std::string> ensure_context() {
        if (context_) return {};
        auto built = build_();
        if (!built) return std::unexpected(std::move(built.error()));
        context_ = std::move(*built);
        return {};
    }

    // One candidate; errors are returned unprefixed.
    std::expected<void, std::string> handle(const AutomationCandidate& candidate, const QueuedEvent& entry) {
        const Json& automation = candidate.automation;
        const Json& event = entry.event;
        if (auto charged = charge_run_budget(budget_, BudgetCharge::ConditionNodes, candidate.node_count); !charged) {
            return charged;
        }
        const Json policy = automation_capabilities(automation);
        const Json& condition = member(automation, "condition");
        std::size_t nodes = 0;
        if (auto valid = validation::validate_condition(condition, document_, policy, 0, nodes); !valid) {
            return std::unexpected(std::move(valid.error().message));
        }
        if (candidate.condition_needs_context) {
            if (auto built = ensure_context(); !built) return built;
        }
        // A condition that needs no context still receives one if an earlier candidate had it
        // built; otherwise it gets JSON null.
        const Json& context = context_ ? *context_ : detail::null_json();
        auto passed = evaluate_condition(condition, context, event, policy, document_, 0, budget_);
        if (!passed) return std::unexpected(std::move(passed.error()));
        // A false condition is a normal outcome: the automation is not listed as fired and its
        // actions are not charged.
        if (!*passed) return {};
        result_.fired.emplace_back(id_text(automation));

        std::vector<Json> actions;
        if (const Json& listed = member(automation, "actions"); listed.is_array()) {
            for (const Json& action : listed) {
                // Configured actions are charged and collected first and the script's actions are
                // appended later, so that is also their order in the result.
                if (auto charged = charge_run_budget(budget_, BudgetCharge::Action); !charged) return charged;
                actions.push_back(action);
            }
        }
        const Visibility visibility = visibility_of(event);
        if (const Json& script_id = member(automation, "script_id"); script_id.is_string()) {
            const Json& script = member(member(document_, "lua_scripts"), script_id.get_ref<const std::string&>());
            if (script.is_null()) return std::unexpected(std::string("Lua script参照がありません"));
            // A script sees the whole event, so a restricted event may reach only a script with
            // the same audience. This is checked before the Lua call is charged or started.
            if (visibility != Visibility::Public && !json_equal(member(script, "audience"), member(event, "audience"))) {
                return std::unexpected(std::string("非公開イベントをLuaへ渡す権限がありません"));
            }
            if (auto charged = charge_run_budget(budget_, BudgetCharge::LuaCall); !charged) return charged;
            // Needed even after the condition has run, since that condition may not have required
            // a context.
            if (auto built = ensure_context(); !built) return built;
            auto ran = run_automation_lua(script, *context_, event, policy, LuaRunMode::Script);
            if (!ran) return std::unexpected(std::move(ran.error()));
            for (Json& emitted : ran->actions) {
                if (auto charged = charge_run_budget(budget_, BudgetCharge::Action); !charged) return charged;
                actions.push_back(std::move(emitted));
            }
            for (Json& log : ran->logs) result_.logs.push_back(std::move(log));
            // The log list is shared by all candidates and events of the run, so the limit applies
            // to their sum. Reaching it exactly is allowed; one more entry fails the run.
            if (result_.logs.size() > kMaxAutomationLogs) return std::unexpected(std::string("実行ログ上限を超えました"));
        }
        for (Json& action : actions) {
            if (auto output = emit(automation, policy, entry, visibility, action); !output) return output;
        }
        return {};
    }

    // Handles one action: it checks the audience, validates the action, then either queues the
    // event it emits or adds it to the result. The action is moved from, so the caller must not
    // use it afterwards.
    std::expected<void, std::string> emit(const Json& automation, const Json& policy, const QueuedEvent& entry,
                                          Visibility visibility, Json& action) {
        const Json& event = entry.event;
        if (visibility != Visibility::Public) {
            const Json& type = member(action, "type");
            const bool open_type = type.is_string() && std::ranges::find(kRestrictedOutputTypes,
                                                                         type.get_ref<const std::string&>()) !=
                                                           kRestrictedOutputTypes.end();
            // Both parts must hold: a listed output type and the event's own audience. As
            // "event.emit" is not a listed type, a restricted event cannot start a chain, and the
            // emit branch below is reached only for public events.
            if (!open_type || !json_equal(member(action, "audience"), member(event, "audience"))) {
                return std::unexpected(std::string("非公開イベントの出力先を拡張できません"));
            }
        }
        if (auto checked = parse_automation_actions(action, policy, document_); !checked) return checked;
        if (is_text(member(action, "type"), "event.emit")) {
            Json emitted = member(action, "event");
            // Only an object (or nothing, which becomes one) can carry the
            // scene id and a custom type.
            if (!emitted.is_object() && !emitted.is_null()) return std::unexpected(std::string(kBuiltInEvent));
            // The scene id is copied from the triggering event and replaces one written in the
            // action, so a chained event stays in its scene. On JSON null this assignment creates
            // the object.
            emitted["_scene_id"] = member(event, "_scene_id");
            const Json& type = member(emitted, "type");
            if (!type.is_string() || !type.get_ref<const std::string&>().starts_with(kCustomEventPrefix)) {
                return std::unexpected(std::string(kBuiltInEvent));
            }
            // Charged with the child's depth before queueing: an event at depth 2 queues its child
            // at depth 3. This lets the budget see automations that keep triggering each other.
            if (auto charged = charge_run_budget(budget_, BudgetCharge::QueueEvent, entry.depth + 1); !charged) {
                return charged;
            }
            queue_.push_back(QueuedEvent{std::move(emitted), entry.depth + 1, std::nullopt});
            return {};
        }
        // Set after validation, and it overwrites a value supplied by the action or script, so the
        // recorded source is the automation that really ran.
        action["_automation_id"] = member(automation, "id");
        result_.actions.push_back(std::move(action));
        // actions and depths are parallel lists: entry i of one belongs to entry i of the other,
        // so always append to both.
        result_.depths.push_back(entry.depth);
        return {};
    }

    const Json& document_;
    RunBudget& budget_;
    const LuaContextBuilder& build_;
    std::optional<Json> context_;
    std::deque<QueuedEvent> queue_;
    AutomationResult result_;
};

}  // namespace

// Labels the message with the first of title, name and id that is a string, cut to
// kAutomationNameChars characters. With title 5 and name "Door", the number is passed over and the
// label is "Door".
std::string automation_error(const Json& automation, std::string_view text) {
    std::string_view name = "名前のないギミック";
    for (const char* key : {"title", "name", "id"}) {
        const Json& value = member(automation, key);
        if (value.is_string()) {
            name = value.get_ref<const std::string&>();
            break;
        }
    }
    std::string message = "ギミック「";
    message += take_chars(name, kAutomationNameChars);
    message += "」: ";
    message += text;
    return message;
}

// Picks the automations that match an event without evaluating their conditions; those run later
// in EventRun::handle. The cheap filters come first, so the condition tree is walked only for
// automations that passed them.
std::expected<std::vector<AutomationCandidate>, std::string> evaluate_automations(
    const Json& document, const Json& event, std::optional<std::string_view> manual_target, std::uint64_t depth,
    RunBudget& budget) {
    if (auto charged = charge_run_budget(budget, BudgetCharge::ChainDepth, depth); !charged) {
        return std::unexpected(charged.error());
    }
    if (manual_target && !is_text(member(event, "type"), "manual.triggered")) {
        return std::unexpected(std::string(kBadManualEvent));
    }
    const Visibility visibility = visibility_of(event);
    // A target counts only at depth 0. Deeper down, manual is false and automations with a manual
    // trigger are skipped.
    const bool manual = manual_target.has_value() && depth == 0;
    std::vector<AutomationCandidate> candidates;
    const Json& automations = member(document, "automations");
    if (automations.is_object()) {
        for (const Json& automation : automations) {
            // Charged before the filters, so disabled and non-matching automations also use up
            // scan budget.
            if (auto charged = charge_run_budget(budget, BudgetCharge::RuleScan); !charged) {
                return about(automation, charged.error());
            }
            const Json& enabled = member(automation, "enabled");
            // Only a literal false disables an automation; a missing or non-boolean value leaves
            // it enabled.
            if (enabled.is_boolean() && !enabled.get<bool>()) continue;
            const Json& trigger = member(automation, "trigger");
            const Json& trigger_type = member(trigger, "type");
            // In a manual run just the automation whose id equals the target passes, and other
            // trigger types are dropped. Outside a manual run it is the reverse: manual triggers
            // are dropped.
            if (is_text(trigger_type, "manual.triggered")) {
                if (!manual || !is_text(member(automation, "id"), *manual_target)) continue;
            } else if (manual) {
                continue;
            }
            if (!json_equal(trigger_type, member(event, "type"))) continue;
            // A trigger without a label accepts the event whatever its label; the object_id filter
            // below works the same way.
            if (const Json& label = member(trigger, "label");
                !label.is_null() && !json_equal(label, member(member(event, "payload"), "label"))) {
                continue;
            }
            if (visibility != Visibility::Public) {
                if (!json_equal(member(automation, "audience"), member(event, "audience"))) continue;
                if (visibility == Visibility::OwnerRestricted &&
                    !json_equal(member(automation, "owner"), member(event, "owner"))) {
                    continue;
                }
            }
            if (const Json& object_id = member(trigger, "object_id");
                !object_id.is_null() && !json_equal(object_id, member(event, "object_id"))) {
                continue;
            }
            const Json& actions = member(automation, "actions");
            if (auto charged = charge_run_budget(budget, BudgetCharge::ConfiguredActions,
                                                 actions.is_array() ? actions.size() : 0);
                !charged) {
                return about(automation, charged.error());
            }
            AutomationCandidate candidate;
            // The walk fills node_count, which handle charges again as ConditionNodes when the
            // condition is about to run, and reports whether the condition needs the context.
            auto checked = check_condition_tree(member(automation, "condition"), 0, candidate.node_count, budget);
            if (!checked) return about(automation, checked.error());
            candidate.condition_needs_context = *checked;
            candidate.run_needs_context = *checked || member(automation, "script_id").is_string();
            candidate.automation = automation;
            candidates.push_back(std::move(candidate));
        }
    }
    // Lower priorities run first: 5, -1 and a missing value are ordered -1, 0, 5. Ties go by id,
    // and the stable sort keeps document order when ids are equal too.
    std::ranges::stable_sort(candidates, [](const AutomationCandidate& a, const AutomationCandidate& b) {
        const auto pa = priority_of(a.automation);
        const auto pb = priority_of(b.automation);
        if (pa != pb) return pa < pb;
        return id_text(a.automation) < id_text(b.automation);
    });
    return candidates;
}

// Passing candidates skips selection for the first event only; events emitted later are matched
// against the document.
std::expected<AutomationResult, std::string> evaluate_event_automations(
    const Json& document, const Json& event, std::optional<std::vector<AutomationCandidate>> candidates,
    std::uint64_t depth, RunBudget& budget, const LuaContextBuilder& build_lua_context) {
    // Ready-made candidates bypass evaluate_automations and its depth charge, so the starting
    // depth is charged here.
    if (auto charged = charge_run_budget(budget, BudgetCharge::ChainDepth, depth); !charged) {
        return std::unexpected(charged.error());
    }
    EventRun run(document, budget, build_lua_context);
    if (auto ran = run.run(QueuedEvent{event, depth, std::move(candidates)}); !ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return run.take_result();
}

}  // namespace corvalen::automation

/*
 * Checks and evaluates the condition trees that decide whether an automation fires.
 * check_condition_tree visits the whole tree, bounding its size and reporting whether a leaf needs
 * the Lua context; evaluate_condition walks it again and stops as soon as a branch is decided.
 * Leaves go to evaluate_leaf, which finds a value in the event, the context or the document's
 * scripts and mostly ends in compare. A refusal is an error distinct from false and travels
 * unchanged to the root. The two walks read the same node shapes, so a new leaf type has to be
 * considered in both.
 */
#include "corvalen/automation/condition_tree.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "corvalen/automation/lua_run.h"
#include "json_lookup.h"

namespace corvalen::automation {
namespace {

using detail::has_member;
using detail::is_text;
using detail::member;

constexpr std::string_view kTooLarge = "条件の数または入れ子が上限を超えています";
constexpr std::string_view kUndefined = "条件の参照が未定義または閲覧範囲外です";
constexpr std::string_view kNoParticipant = "条件の参加者がありません";

std::unexpected<std::string> refuse_condition(std::string_view text) { return std::unexpected(std::string(text)); }

// A segment used as an array index: decimal digits after an optional "+".
std::optional<std::size_t> parse_index(std::string_view segment) {
    if (segment.starts_with('+')) segment.remove_prefix(1);
    // Requiring digits throughout rejects an empty segment, a sign after the first "+" and
    // trailing text: "+2" gives 2 and "007" gives 7, but "++2", "-1" and "1x" give nothing. Digits
    // too large for size_t fail in from_chars below.
    if (segment.empty() || !std::ranges::all_of(segment, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::size_t index = 0;
    const auto parsed = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (parsed.ec != std::errc() || parsed.ptr != segment.data() + segment.size()) return std::nullopt;
    return index;
}

// Compares the value found with the leaf's `value`. A leaf without `value` compares with true, and
// one without a text `op` uses "eq", so a bare leaf asks whether the value is true. An explicit
// null `value` is kept and compared as null.
std::expected<bool, std::string> compare(const Json& left, const Json& leaf) {
    const Json right = has_member(leaf, "value") ? member(leaf, "value") : Json(true);
    const Json& op = member(leaf, "op");
    const std::string_view name = op.is_string() ? std::string_view(op.get_ref<const std::string&>()) : "eq";
    if (name == "eq") return json_equal(left, right);
    if (name == "ne") return !json_equal(left, right);
    if (name != "gt" && name != "lt" && name != "gte" && name != "lte") return refuse_condition("未対応条件演算子です");
    // Ordering something that is not a number is false, not a refusal. Under a "not" node, "gt" on
    // a text value therefore comes out true.
    if (!left.is_number() || !right.is_number()) return false;
    const double a = left.get<double>();
    const double b = right.get<double>();
    if (name == "gt") return a > b;
    if (name == "lt") return a < b;
    if (name == "gte") return a >= b;
    return a <= b;
}

// Requires `path` to be text already, because get_ref throws on another type; the callers test
// is_string first. A path that does not resolve is a refusal, not a false comparison.
std::expected<bool, std::string> compare_at(const Json& value, const Json& path, const Json& leaf) {
    auto found = resolve_path(value, path.get_ref<const std::string&>());
    if (!found) return std::unexpected(std::move(found.error()));
    return compare(*found, leaf);
}

// The participant a leaf is about: its own `participant_id`, else the actor
// of the context.
const Json* participant_of(const Json& leaf, const Json& context) {
    const Json& own = member(leaf, "participant_id");
    if (own.is_string()) return &own;
    const Json& actor = member(member(context, "condition_context"), "actor_id");
    if (actor.is_string()) return &actor;
    return nullptr;
}

// Null when no participant is named or when the named one has no record in the context. A non-null
// result therefore also guarantees that participant_of returns an id.
const Json* participant_record(const Json& leaf, const Json& context) {
    const Json* id = participant_of(leaf, context);
    if (id == nullptr) return nullptr;
    const Json& record = member(member(context, "participants"), id->get_ref<const std::string&>());
    return record.is_null() ? nullptr : &record;
}

std::expected<bool, std::string> evaluate_predicate(const Json& leaf, const Json& context, const Json& event,
                                                    const Json& policy, const Json& document, RunBudget& budget) {
    const Json& script_id = member(leaf, "script_id");
    if (!script_id.is_string()) return refuse_condition("predicateのscript_idが必要です");
    const Json& script = member(member(document, "lua_scripts"), script_id.get_ref<const std::string&>());
    if (script.is_null()) return refuse_condition("predicateがありません");
    const Json& audience = member(event, "audience");
    // An event with a restricted scope reaches a script only if the script's whole audience value
    // equals the event's; sharing the scope alone is not enough.
    if (detail::is_restricted_scope(member(audience, "scope")) && !json_equal(member(script, "audience"), audience)) {
        return refuse_condition("非公開イベントをpredicateへ渡す権限がありません");
    }
    // Charged after the refusals above, so a predicate that cannot run uses up none of the Lua
    // calls, and before the run, so a spent budget prevents it.
    if (auto charged = charge_run_budget(budget, BudgetCharge::LuaCall); !charged) return std::unexpected(charged.error());
    auto ran = run_automation_lua(script, context, event, policy, LuaRunMode::Predicate);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return ran->predicate.value_or(false);
}

std::expected<bool, std::string> evaluate_state_compare(const Json& leaf, const Json& context, const Json& event) {
    const Json& scope = member(leaf, "scope");
    const Json& key = member(leaf, "key");
    // In the event scope the key is a dotted path into the payload. In the other scopes it is
    // looked up as one variable name, dots included.
    if (is_text(scope, "event")) {
        if (!key.is_string()) return refuse_condition("条件keyが必要です");
        return compare_at(member(event, "payload"), key, leaf);
    }
    if (scope.is_string() && !is_text(scope, "scene") && !is_text(scope, "session")) return refuse_condition("条件scopeが不正です");
    if (!key.is_string()) return refuse_condition("条件keyが必要です");
    const std::string_view scope_name = scope.is_string() ? std::string_view(scope.get_ref<const std::string&>()) : "session";
    const Json& value = member(member(member(context, "variables"), scope_name), key.get_ref<const std::string&>());
    // An undefined variable is a refusal, so even "ne" cannot pass on a variable that was never
    // set.
    if (value.is_null()) return refuse_condition("条件の状態変数が未定義です");
    return compare(value, leaf);
}

std::expected<bool, std::string> evaluate_leaf(const Json& leaf, const Json& context, const Json& event,
                                               const Json& policy, const Json& document, RunBudget& budget) {
    const Json& type = member(leaf, "type");
    if (!type.is_string()) return evaluate_state_compare(leaf, context, event);
    const std::string& kind = type.get_ref<const std::string&>();
    if (kind == "state.compare") return evaluate_state_compare(leaf, context, event);
    if (kind == "event.match") {
        const Json& path = member(leaf, "path");
        if (!path.is_string()) return refuse_condition("イベント条件のpathが必要です");
        return compare_at(event, path, leaf);
    }
    if (kind == "dice.result") {
        // Other events carry no dice result, so this leaf refuses them instead of being false. The
        // path starts inside payload.result, not at the event.
        if (!is_text(member(event, "type"), "dice.resolved")) return refuse_condition("判定結果がないイベントです");
        const Json& path = member(leaf, "path");
        if (!path.is_string()) return refuse_condition("判定条件のpathが必要です");
        return compare_at(member(member(event, "payload"), "result"), path, leaf);
    }
    if (kind == "object.state") {
        const Json& object_id = member(leaf, "object_id");
        if (!object_id.is_string()) return refuse_condition("条件のObject IDが必要です");
        const std::string& id = object_id.get_ref<const std::string&>();
        const Json& allowed = member(policy, "objects");
        // The policy is consulted before the object is looked up, so a forbidden id is refused the
        // same way whether or not the object exists. The object itself comes from the context's
        // document.
        if (!allowed.is_array() || std::ranges::none_of(allowed, [&](const Json& e) { return is_text(e, id); })) {
            return refuse_condition("条件のObjectが許可範囲外です");
        }
        const Json& object = member(member(member(context, "document"), "objects"), id);
        if (object.is_null()) return refuse_condition("条件のObjectを参照できません");
        const Json& path = member(leaf, "path");
        if (!path.is_string()) return refuse_condition("条件のpathが必要です");
        return compare_at(object, path, leaf);
    }
    if (kind == "character.owner") {
        const Json& character_id = member(leaf, "character_id");
        if (!character_id.is_string()) return refuse_condition("条件のCharacter IDが必要です");
        const std::string& id = character_id.get_ref<const std::string&>();
        if (member(member(context, "characters"), id).is_null()) return refuse_condition("条件のCharacterを参照できません");
        // This test must stay ahead of the next line, which dereferences participant_of without a
        // check of its own.
        if (participant_record(leaf, context) == nullptr) return refuse_condition(kNoParticipant);
        const std::string& participant = participant_of(leaf, context)->get_ref<const std::string&>();
        const Json& owners = member(member(member(context, "condition_context"), "owners"), id);
        const bool owns = owners.is_array() && std::ranges::any_of(owners, [&](const Json& e) { return is_text(e, participant); });
        // Ownership is compared as a boolean, so a leaf with `value` false and no `op` passes for
        // a participant who does not own the character.
        return compare(Json(owns), leaf);
    }
    if (kind == "participant.role") {
        const Json* record = participant_record(leaf, context);
        if (record == nullptr) return refuse_condition(kNoParticipant);
        return compare(member(*record, "role"), leaf);
    }
    if (kind == "lua.predicate") return evaluate_predicate(leaf, context, event, policy, document, budget);
    return refuse_condition("未対応の条件種別です");
}

}  // namespace

std::expected<bool, std::string> check_condition_tree(const Json& node, std::size_t depth, std::size_t& node_count,
                                                      RunBudget& budget) {
    // The charge comes before any other work, so the node that breaks a limit is paid for too. The
    // count is shared by the whole recursion: the 128th node is accepted and the 129th refused.
    if (auto charged = charge_run_budget(budget, BudgetCharge::ConditionNodes, 1); !charged) {
        return std::unexpected(charged.error());
    }
    ++node_count;
    if (depth > kMaxConditionTreeDepth || node_count > kMaxConditionTreeNodes) return refuse_condition(kTooLarge);
    if (node.is_null()) return false;
    // "all" is looked for first, so a node with both keys has only its "all" list walked, matching
    // the choice made in evaluation.
    for (const std::string_view key : {std::string_view("all"), std::string_view("any")}) {
        if (!has_member(node, key)) continue;
        const Json& list = member(node, key);
        if (!list.is_array()) return refuse_condition("条件のall/anyは配列です");
        bool needs_context = false;
        for (const Json& element : list) {
            auto checked = check_condition_tree(element, depth + 1, node_count, budget);
            if (!checked) return checked;
            // The walk continues after the answer is known to be true, because the remaining
            // elements must still be counted and checked against the limits.
            needs_context = needs_context || *checked;
        }
        return needs_context;
    }
    if (has_member(node, "not")) return check_condition_tree(member(node, "not"), depth + 1, node_count, budget);
    const Json& type = member(node, "type");
    if (type.is_string() && !is_text(type, "state.compare")) {
        // Among typed leaves other than "state.compare", only these two read nothing but the
        // event. Any other type, an unknown one included, asks for the context; evaluate_leaf is
        // what refuses unknown types.
        return !is_text(type, "event.match") && !is_text(type, "dice.result");
    }
    // A state leaf needs the context unless its scope is "event". A missing scope means "session",
    // so it needs the variables.
    return !is_text(member(node, "scope"), "event");
}

std::expected<bool, std::string> evaluate_condition(const Json& node, const Json& lua_context, const Json& event,
                                                    const Json& policy, const Json& document, std::size_t depth,
                                                    RunBudget& budget) {
    if (depth > kMaxConditionTreeDepth) return refuse_condition("条件の入れ子が深すぎます");
    if (auto charged = charge_run_budget(budget, BudgetCharge::ConditionNodes, 1); !charged) {
        return std::unexpected(charged.error());
    }
    // An absent condition passes, so an automation without one fires on its event.
    if (node.is_null()) return true;
    if (member(node, "all").is_array() || member(node, "any").is_array()) {
        const bool all = member(node, "all").is_array();
        for (const Json& element : member(node, all ? "all" : "any")) {
            auto result = evaluate_condition(element, lua_context, event, policy, document, depth + 1, budget);
            if (!result) return result;
            // One test serves both kinds of list. For "all", the first false element returns
            // false; for "any", the first true element returns true. Elements after that are
            // neither evaluated nor charged, so a refusal they would give goes unseen.
            if (*result != all) return !all;
        }
        // Reached when no element decided the result, which makes an empty "all" true and an empty
        // "any" false.
        return all;
    }
    if (const Json& inner = member(node, "not"); !inner.is_null()) {
        auto result = evaluate_condition(inner, lua_context, event, policy, document, depth + 1, budget);
        // A refusal is passed on before the negation, so an error below "not" never turns into a
        // pass.
        if (!result) return result;
        return !*result;
    }
    return evaluate_leaf(node, lua_context, event, policy, document, budget);
}

std::expected<Json, std::string> resolve_path(const Json& value, std::string_view path) {
    if (path.empty() || path.size() > kMaxConditionPathBytes) return refuse_condition("条件の参照pathが不正です");
    // Segments are one more than the dots: "a.0.b" has two dots and three segments, and 15 dots
    // are the most allowed.
    if (static_cast<std::size_t>(std::ranges::count(path, '.')) + 1 > kMaxConditionPathSegments) {
        return refuse_condition("条件の参照が深すぎます");
    }
    const Json* current = &value;
    std::size_t start = 0;
    while (true) {
        // With no further dot, find returns npos and min turns it into the path's length, which
        // ends the loop. For "a.0.b" the segments span 0 to 1, 2 to 3 and 4 to 5.
        const std::size_t end = std::min(path.find('.', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        // The container decides how a segment is read: "0" is a member name in an object and an
        // index in an array. A scalar with segments still to follow is refused.
        if (current->is_object()) {
            const auto& members = current->get_ref<const Json::object_t&>();
            const auto it = members.find(segment);
            if (it == members.end()) return refuse_condition(kUndefined);
            current = &it->second;
        } else if (current->is_array()) {
            const auto index = parse_index(segment);
            if (!index) return refuse_condition("配列indexが不正です");
            if (*index >= current->size()) return refuse_condition(kUndefined);
            current = &(*current)[*index];
        } else {
            return refuse_condition(kUndefined);
        }
        if (end == path.size()) break;
        start = end + 1;
    }
    // The walk moves a pointer through the original value, so only the value finally reached is
    // copied.
    return *current;
}

}  // namespace corvalen::automation

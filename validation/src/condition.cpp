/*
 * Validates a condition tree of an automation. Inner nodes combine conditions with all, any or
 * not, and validate_condition calls itself for their children; a node without these keys is a
 * leaf, which check_leaf judges by its type. Leaves that name an object or a script are resolved
 * against the document, and objects must also be granted by the capabilities. One node counter
 * runs through the whole tree, while the depth belongs to each path.
 */
#include "corvalen/validation/condition.h"

#include <array>
#include <span>
#include <string_view>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::is_present;
using detail::is_text;
using detail::lookup;

constexpr std::array<std::string_view, 6> kOperators = {"eq", "ne", "gt", "gte", "lt", "lte"};

bool is_named_one_of(const Json& value, std::span<const std::string_view> names) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (const auto name : names) {
        if (text == name) return true;
    }
    return false;
}

// Anything but an array grants nothing, so a capability list that is absent refuses each id.
bool lists_condition_text(const Json& list, const std::string& id) {
    if (!list.is_array()) return false;
    for (const Json& entry : list) {
        if (entry.is_string() && entry.get_ref<const std::string&>() == id) return true;
    }
    return false;
}

ValidationResult check_state_compare(const Json& leaf) {
    static constexpr std::array<std::string_view, 3> kScopes = {"session", "scene", "event"};
    const Json& scope = lookup(leaf, "scope");
    // The scope may be left out, but a string must be one of the three names. The key is required
    // either way.
    if (scope.is_string() && !is_named_one_of(scope, kScopes)) return validation_failure("条件scopeが不正です");
    if (!lookup(leaf, "key").is_string()) return validation_failure("条件keyが必要です");
    return validation_ok();
}

ValidationResult check_path(const Json& leaf) {
    if (!lookup(leaf, "path").is_string()) return validation_failure("条件のpathが必要です");
    return validation_ok();
}

ValidationResult check_leaf(const Json& leaf, const Json& document, const Json& capabilities) {
    // The operator is checked before the type, so an unknown one is refused on each kind of leaf.
    if (is_present(leaf, "op") && lookup(leaf, "op").is_string() && !is_named_one_of(lookup(leaf, "op"), kOperators)) {
        return validation_failure("未対応の条件演算子です");
    }
    const Json& type = lookup(leaf, "type");
    // A leaf without a string type is treated as a state comparison, which makes state.compare the
    // default. This also ensures that the get_ref below meets a string.
    if (!type.is_string() || is_text(type, "state.compare")) return check_state_compare(leaf);
    const auto& kind = type.get_ref<const std::string&>();
    if (kind == "event.match" || kind == "dice.result") return check_path(leaf);
    if (kind == "object.state") {
        const Json& object_id = lookup(leaf, "object_id");
        if (!object_id.is_string()) return validation_failure("条件のObject IDが必要です");
        const auto& id = object_id.get_ref<const std::string&>();
        // Two separate conditions: the object exists in the document, and the automation lists it
        // among its granted objects. They share one message, so the caller cannot tell which one
        // failed.
        if (lookup(lookup(document, "objects"), id).is_null() || !lists_condition_text(lookup(capabilities, "objects"), id)) {
            return validation_failure("条件のObject参照が存在しないか許可されていません");
        }
        return check_path(leaf);
    }
    if (kind == "lua.predicate") {
        const Json& script_id = lookup(leaf, "script_id");
        if (!script_id.is_string()) return validation_failure("predicateのscript_idが必要です");
        // Only the script's presence is checked here; its source and declared actions are covered
        // by validate_lua_scripts.
        if (lookup(lookup(document, "lua_scripts"), script_id.get_ref<const std::string&>()).is_null()) {
            return validation_failure("predicateがありません");
        }
        return validation_ok();
    }
    if (kind == "character.owner") {
        if (!lookup(leaf, "character_id").is_string()) return validation_failure("条件のCharacter IDが必要です");
        if (is_present(leaf, "value") && !lookup(leaf, "value").is_boolean()) {
            return validation_failure("所有者条件はbooleanです");
        }
        return validation_ok();
    }
    if (kind == "participant.role") {
        static constexpr std::array<std::string_view, 3> kRoles = {"gm", "pl", "spectator"};
        if (!is_named_one_of(lookup(leaf, "value"), kRoles)) return validation_failure("条件の役割が不正です");
        return validation_ok();
    }
    return validation_failure("未対応の条件種別です");
}

}  // namespace

// The caller starts with depth 0 and a counter set to 0. The counter is passed by reference so
// that siblings add to the same total. For {"all": [A, {"not": B}]} the root, A, the not node and
// B make 4 nodes, and B lies at depth 2.
ValidationResult validate_condition(const Json& condition, const Json& document, const Json& capabilities,
                                    std::size_t depth, std::size_t& node_count) {
    // Null means no condition and is not counted. This holds for entries inside a list and below
    // not as well.
    if (condition.is_null()) return validation_ok();
    ++node_count;
    // Tested before the children are visited, which also bounds the recursion on deeply nested
    // input. A tree that exactly reaches either limit is still accepted.
    if (node_count > kMaxConditionNodes || depth > kMaxConditionDepth) {
        return validation_failure("条件の数または入れ子が上限を超えています");
    }
    if (!condition.is_object()) return validation_failure("条件は辞書です");
    for (const std::string_view key : {std::string_view("all"), std::string_view("any")}) {
        if (!is_present(condition, key)) continue;
        const Json& list = lookup(condition, key);
        if (!list.is_array()) return validation_failure("条件のall/anyは配列です");
        // An empty list has nothing to check and passes.
        for (const Json& entry : list) {
            if (auto r = validate_condition(entry, document, capabilities, depth + 1, node_count); !r) return r;
        }
        return validation_ok();
    }
    if (is_present(condition, "not")) {
        return validate_condition(lookup(condition, "not"), document, capabilities, depth + 1, node_count);
    }
    return check_leaf(condition, document, capabilities);
}

}  // namespace corvalen::validation

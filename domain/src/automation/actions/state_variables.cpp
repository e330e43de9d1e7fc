/*
 * Sets or increments one named variable, kept either for the session or for a scene, and reports
 * the change as a `state.changed` event. Both entry points go through one routine that checks the
 * action, works out the next value, writes the variable map back and then queues the event on the
 * call. Refusals are all returned before the first write, so a refused call changes neither the
 * state nor the event list.
 */
#include <cmath>
#include <string>

#include "actions_internal.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_state.h"

namespace corvalen::domain::actions {
namespace {

constexpr std::size_t kMaxVariableNameBytes = 128;
constexpr std::size_t kMaxVariableValueBytes = 8192;
constexpr std::size_t kMaxVariablesPerMap = 1024;

enum class Change { Set, Increment };

const Json& variable_map(const Json& state, bool session_scope, const std::optional<std::string>& scene) {
    if (session_scope) return member_or_null(member_or_null(state, "variables"), "session");
    return active_scene_variables(state, scene);
}

ActionResult change_variable(ActionCall& call, Change change) {
    auto scope = required_string_field(call.action, "scope");
    if (!scope) return std::unexpected(scope.error());
    auto key = required_string_field(call.action, "key");
    if (!key) return std::unexpected(key.error());
    if (*scope != "scene" && *scope != "session") {
        return std::unexpected(domain_error("INVALID_SCOPE", "不正な状態スコープです"));
    }
    const Json& value = member_or_null(call.action, "value");
    // Both limits count bytes, not characters: a name of 42 three-byte kana (126 bytes) passes and
    // one of 43 (129) is refused. The value is measured as compact JSON, so a string's quotes and
    // escapes count too.
    if (key->size() > kMaxVariableNameBytes || to_compact_json(value).size() > kMaxVariableValueBytes) {
        return std::unexpected(domain_error("LIMIT_EXCEEDED", "変数の名前または値が長すぎます"));
    }
    const bool session_scope = *scope == "session";
    // A copy, because the write below replaces the map this value lives in and the event still has
    // to report it.
    const Json previous = member_or_null(variable_map(call.state, session_scope, call.context_scene), *key);

    Json next;
    if (change == Change::Increment) {
        if (!value.is_number()) return std::unexpected(domain_error("INVALID_VALUE", "加算値が不正です"));
        // A missing or non-numeric old value counts as 0, so adding 5 to a variable holding text
        // stores 5.0. The sum is a double even when both operands are integers.
        const double base = previous.is_number() ? previous.get<double>() : 0.0;
        const double sum = base + value.get<double>();
        if (!std::isfinite(sum)) {
            return std::unexpected(domain_error("INVALID_VALUE", "計算結果が数値範囲を超えています"));
        }
        next = sum;
    } else {
        if (!value.is_boolean() && !value.is_number() && !value.is_string()) {
            return std::unexpected(domain_error("INVALID_VALUE", "実行変数は真偽値・文字列・数値です"));
        }
        next = value;
    }
    // An unchanged value succeeds without a write and without an event.
    if (json_equal(next, previous)) return {};

    Json map = variable_map(call.state, session_scope, call.context_scene);
    if (!map.is_object()) map = Json::object();
    // The cap applies to new names; with 1024 variables stored, an existing one can still be
    // changed.
    if (map.size() >= kMaxVariablesPerMap && !map.contains(*key)) {
        return std::unexpected(domain_error("LIMIT_EXCEEDED", "実行変数の上限です"));
    }
    map[std::string(*key)] = next;
    if (session_scope) {
        writable_object_member(call.state, "variables")["session"] = std::move(map);
    } else {
        set_scene_variables(call.state, call.context_scene, map);
    }

    Json payload = Json::object();
    payload["scope"] = *scope;
    payload["key"] = *key;
    payload["previous"] = previous;
    payload["value"] = std::move(next);
    Json event = Json::object();
    event["type"] = "state.changed";
    event["payload"] = std::move(payload);
    call.events.push_back(std::move(event));
    return {};
}

}  // namespace

ActionResult set_state_variable(ActionCall& call) { return change_variable(call, Change::Set); }
ActionResult increment_state_variable(ActionCall& call) { return change_variable(call, Change::Increment); }

}  // namespace corvalen::domain::actions

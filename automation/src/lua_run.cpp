/*
 * Runs one automation script or predicate in a fresh Lua sandbox and returns what it emitted or
 * decided. prepare_run condenses the caller's JSON into a RunState, install_api publishes that
 * state to Lua as global tables of functions, and the emit functions fill its action and log
 * lists. These lists leave the run only after the chunk has ended without an error. A refusal is
 * raised as a Lua error, and with pcall and xpcall removed from the globals it ends the run. Two
 * further entry points work without a run: one compiles a predicate, the other scans a document
 * for scripts that serve only as predicates.
 */
#include "corvalen/automation/lua_run.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <lua.hpp>

#include "corvalen/validation/condition.h"
#include "corvalen/validation/timeline.h"
#include "json_lookup.h"
#include "lua_values.h"

namespace corvalen::automation {
namespace {

using detail::member;

constexpr std::string_view kSourceRequiredText = "Lua sourceが必要です";
constexpr std::string_view kPredicateNotBooleanText = "Lua predicateはbooleanを返してください";

// Refusals raised into the script. The views refer to constants, so they stay valid while an error
// unwinds the Lua stack.
constexpr std::string_view kActionDenied = "Action denied";
constexpr std::string_view kSecretOutputDenied = "Secret output audience expansion denied";
constexpr std::string_view kEmitLimitExceeded = "emit limit exceeded";
constexpr std::string_view kEventDenied = "Event denied";
constexpr std::string_view kLogLimitExceeded = "log limit exceeded";
constexpr std::string_view kObjectAccessDenied = "Object access denied";
constexpr std::string_view kSecretObjectDenied = "Secret Object denied";
constexpr std::string_view kInvalidScope = "Invalid scope";
constexpr std::string_view kStateUndefined = "State variable is undefined";
constexpr std::string_view kCharacterUnavailable = "Character unavailable";
constexpr std::string_view kSecretCharacterDenied = "Secret Character denied";

// The only outputs a private script may emit: they reach exactly the
// audience the action names, which must be the script's own.
constexpr std::array<std::string_view, 6> kPrivateOutputTypes = {
    "audio.play", "audio.stop", "effect.play", "effect.stop", "presentation.show", "presentation.hide",
};
// Component members that hold author secrets or code.
constexpr std::array<std::string_view, 4> kHiddenComponents = {"script", "lua", "private", "secret"};

// An object the script may ask for by id, prepared before the run.
struct ReadableObject {
    // A secret object is kept here all the same, so that find_object can answer it with a refusal
    // of its own.
    bool secret = false;
    Json object;  // with the hidden components removed
};

// Everything one run shares between its API functions. It is owned by
// run_automation_lua, outside every protected call, so that an error
// unwinding the Lua stack never skips a destructor: the functions reach it
// through a light userdata upvalue and hold only references to it.
// The audience of the logs of a script without one of its own.
const Json& everyone() {
    // Static, because RunState::log_audience keeps a pointer to it.
    static const Json audience = Json::object({{"scope", "all"}});
    return audience;
}

// The pointers start at the shared null value and are only redirected to references, so they are
// dereferenced without a null check. Once install_api has handed the address to Lua, the state
// must not move.
struct RunState {
    LuaRunMode mode = LuaRunMode::Script;
    // Stays empty in predicate mode, where allows therefore refuses every type.
    std::vector<std::string> allowed_actions;
    bool private_script = false;
    bool events_allowed = false;
    // Members of the run's script, context and event, read where they are:
    // run_automation_lua's arguments outlive the run.
    const Json* script_audience = &detail::null_json();  // null when the script has none
    const Json* log_audience = &detail::null_json();
    const Json* script_id = &detail::null_json();
    const Json* owner = &detail::null_json();
    // Every text id of the policy, duplicates included, even when the document has no such object;
    // objects holds only those that were found.
    std::vector<std::string> object_allow_list;
    std::map<std::string, ReadableObject, std::less<>> objects;
    const Json* variables = &detail::null_json();
    const Json* characters = &detail::null_json();
    std::string event_type;
    const Json* payload = &detail::null_json();

    std::vector<Json> actions;
    std::vector<Json> logs;
    // One budget for actions, events and logs together: two actions and one log bring it to 3.
    std::uint64_t emitted = 0;

    // Target of the conversion of an argument, and formatted texts.
    Json converted;
    // A refusal text made at run time is parked in scratch.message, so the view passed to
    // raise_sandbox_error points to memory that outlives the unwinding.
    detail::ConversionScratch scratch;
};

// Compares whole names: an entry "audio.play" does not cover "audio.stop", and an empty list
// allows nothing.
bool allows(const RunState& run, std::string_view type) {
    return std::ranges::find(run.allowed_actions, type) != run.allowed_actions.end();
}

// Every lookup goes through member, so a missing or ill-typed part leaves its field null or empty
// instead of failing the run. The result keeps pointers into script, context and event, so
// temporaries must not be passed for them.
RunState prepare_run(const Json& script, const Json& context, const Json& event, const Json& policy,
                     LuaRunMode mode) {
    RunState run;
    run.mode = mode;
    if (mode == LuaRunMode::Script) {
        const Json& allowed = member(script, "allowed_actions");
        if (allowed.is_array()) {
            for (const Json& entry : allowed) {
                if (entry.is_string()) run.allowed_actions.push_back(entry.get<std::string>());
            }
        }
    }
    const Json& audience = member(script, "audience");
    run.private_script = detail::is_restricted_scope(member(audience, "scope"));
    run.events_allowed = allows(run, "event.emit");
    run.script_audience = &audience;
    // Tests for presence, not for null: an audience written as null is copied into the logs as
    // null, and only an absent one becomes the scope "all".
    run.log_audience = detail::has_member(script, "audience") ? &audience : &everyone();
    run.script_id = &member(script, "id");
    run.owner = &member(script, "owner");

    // Only objects on the allow-list can ever be read, so only they are
    // copied.
    const Json& allowed_objects = member(policy, "objects");
    const Json& document_objects = member(member(context, "document"), "objects");
    if (allowed_objects.is_array()) {
        for (const Json& id : allowed_objects) {
            if (!id.is_string()) continue;
            const auto& text = id.get_ref<const std::string&>();
            run.object_allow_list.push_back(text);
            const Json& object = member(document_objects, text);
            // An id listed twice is copied once, and an id whose entry is not an object is left
            // out, which find_object later reports as access denied.
            if (!object.is_object() || run.objects.contains(text)) continue;
            ReadableObject readable;
            // A visibility scope that is absent or "all" leaves the object readable; any other
            // text makes it secret.
            readable.secret = detail::is_restricted_scope(
                member(member(member(member(object, "components"), "visibility"), "audience"), "scope"));
            readable.object = object;
            if (auto components = readable.object.find("components");
                components != readable.object.end() && components->is_object()) {
                // Works on the copy, so the caller's context keeps its components. Erasing a name
                // that is not there does nothing.
                for (const auto name : kHiddenComponents) components->erase(std::string(name));
            }
            run.objects.emplace(text, std::move(readable));
        }
    }
    run.variables = &member(context, "variables");
    run.characters = &member(context, "characters");
    const Json& type = member(event, "type");
    // Without a text type the member stays empty, and event.type() returns an empty string.
    if (type.is_string()) run.event_type = type.get<std::string>();
    run.payload = &member(event, "payload");
    return run;
}

// Valid only in functions registered through install_table, which stores the run as their first
// upvalue.
RunState& run_of(lua_State* L) { return *static_cast<RunState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// --- Checks and record building. These run between Lua calls and return
// before anything is raised, so their locals are gone by then.

std::optional<std::string_view> authorise_action(RunState& run) noexcept {
    // The checks run in a fixed order and the first refusal wins: valid timeline, allowed types,
    // private audience, then the budget. Nothing is stored or counted here. With noexcept an
    // exception terminates the program instead of travelling through the Lua frames of the caller.
    const Json& value = run.converted;
    const Json& type = member(value, "type");
    // Empty when the type is missing or not text, which matches none of the private output types.
    const std::string_view action_type = type.is_string() ? std::string_view(type.get_ref<const std::string&>()) : "";
    {
        auto expanded = validation::validate_timeline(value);
        if (!expanded) {
            // Moved into the run because expanded dies on return, while the caller still needs the
            // text to raise it.
            run.scratch.message = std::move(expanded.error().message);
            return run.scratch.message;
        }
        // One type off the list refuses the whole value: with only "audio.play" allowed, a
        // timeline that expands to "audio.play" and "effect.play" is denied and neither part is
        // emitted.
        for (const Json* action : *expanded) {
            const Json& each_type = member(*action, "type");
            if (!action->is_object() || !each_type.is_string() ||
                !allows(run, each_type.get_ref<const std::string&>())) {
                return kActionDenied;
            }
        }
    }
    if (run.private_script) {
        // Looks at the type of the outer value, so a value that wraps several actions must itself
        // have one of the listed types. Its audience has to equal the script's own as a whole, not
        // just in scope.
        const bool open_type = std::ranges::find(kPrivateOutputTypes, action_type) != kPrivateOutputTypes.end();
        if (!open_type || !json_equal(member(value, "audience"), *run.script_audience)) return kSecretOutputDenied;
    }
    // Comes last and only reads the counter, so a refused action uses up nothing. An accepted
    // timeline counts as one output, however many actions it expands to.
    if (run.emitted >= kLuaEmitLimit) return kEmitLimitExceeded;
    return std::nullopt;
}

// Call only after authorise_action has accepted run.converted; nothing is checked again here.
void append_action(RunState& run) noexcept {
    ++run.emitted;
    run.actions.push_back(std::move(run.converted));
    run.converted = nullptr;
}

// Wraps the converted value under "event" and sets the type itself, so a script cannot choose
// another one this way. The output was already counted by emit_event.
void append_event(RunState& run) noexcept {
    Json action = Json::object();
    action["event"] = std::move(run.converted);
    action["type"] = "event.emit";
    run.actions.push_back(std::move(action));
    run.converted = nullptr;
}

// The script supplies only the text. Audience, owner and script id are copied from the run, and a
// missing owner or id is logged as null.
void append_log(RunState& run, std::string_view text) noexcept {
    ++run.emitted;
    Json entry = Json::object();
    entry["audience"] = *run.log_audience;
    entry["message"] = std::string(text);
    entry["owner"] = *run.owner;
    entry["script_id"] = *run.script_id;
    run.logs.push_back(std::move(entry));
}

// The object the id names, or the refusal.
std::expected<const Json*, std::string_view> find_object(const RunState& run, std::string_view id) noexcept {
    // An id off the list and a listed id without an object get the same answer, so a script cannot
    // tell the two apart.
    if (std::ranges::find(run.object_allow_list, id) == run.object_allow_list.end()) {
        return std::unexpected(kObjectAccessDenied);
    }
    const auto it = run.objects.find(id);
    if (it == run.objects.end()) return std::unexpected(kObjectAccessDenied);
    if (it->second.secret) return std::unexpected(kSecretObjectDenied);
    // Points into run.objects, which does not change after prepare_run, so the pointer holds for
    // the rest of the run.
    return &it->second.object;
}

std::expected<const Json*, std::string_view> find_variable(const RunState& run, std::string_view scope,
                                                           std::string_view name) noexcept {
    if (scope != "session" && scope != "scene") return std::unexpected(kInvalidScope);
    const Json& scoped = member(*run.variables, scope);
    if (!scoped.is_object()) return std::unexpected(kStateUndefined);
    const Json& value = member(scoped, name);
    // member returns null both for a missing name and for a stored null, so both count as
    // undefined. Values such as false, 0 or an empty text are returned normally.
    if (value.is_null()) return std::unexpected(kStateUndefined);
    return &value;
}

// Statuses and parameters without a restricted audience of their own.
Json visible_entries(const Json& list) {
    // The result is an array in every case, also when the record has no list at all.
    Json visible = Json::array();
    if (!list.is_array()) return visible;
    for (const Json& entry : list) {
        // An entry without an audience, or with the scope "all", is kept.
        if (detail::is_restricted_scope(member(member(entry, "audience"), "scope"))) continue;
        visible.push_back(entry);
    }
    return visible;
}

// Builds the character view into run.converted, or names the refusal.
std::optional<std::string_view> build_character_view(RunState& run, std::string_view id) noexcept {
    // The record's own audience is checked before anything is copied, so a restricted character
    // fails as a whole, while restricted entries of an open one are merely left out.
    const Json& record = member(*run.characters, id);
    if (record.is_null()) return kCharacterUnavailable;
    if (detail::is_restricted_scope(member(member(record, "audience"), "scope"))) return kSecretCharacterDenied;
    Json statuses = visible_entries(member(record, "statuses"));
    Json parameters = visible_entries(member(record, "parameters"));
    // Searched for in the filtered statuses, so a restricted sort status cannot show through the
    // number and the value stays 0.0.
    double initiative = 0.0;
    const Json& sort_id = member(record, "sort_status_id");
    if (sort_id.is_string()) {
        for (const Json& status : statuses) {
            const Json& status_id = member(status, "id");
            if (!status_id.is_string() || status_id != sort_id) continue;
            const Json& is_private = member(status, "private");
            if (is_private.is_boolean() && is_private.get<bool>()) continue;
            const Json& value = member(status, "value");
            // The first usable match ends the search even if its value is no number: a value of 12
            // gives 12.0, while the text "12" gives 0.0.
            if (value.is_number()) initiative = value.get<double>();
            break;
        }
    }
    // Only these five members reach the script; whatever else the record holds stays behind.
    Json view = Json::object();
    view["id"] = member(record, "id");
    view["name"] = member(record, "name");
    view["initiative"] = initiative;
    view["parameters"] = std::move(parameters);
    view["statuses"] = std::move(statuses);
    // Moved into the run because the conversion to Lua may raise an error, which would skip the
    // destructor of a local Json.
    run.converted = std::move(view);
    return std::nullopt;
}

// --- The nine API functions. Only trivially destructible locals.

int emit_action(lua_State* L) {
    // The order matters: the conversion fills run.converted, authorise_action judges exactly that
    // value, and append_action then moves it away. The locals that a raised error jumps over need
    // no destructor.
    RunState& run = run_of(L);
    // Drops surplus arguments and turns a missing one into nil, so index 1 always exists.
    lua_settop(L, 1);
    detail::lua_value_to_json(L, 1, run.converted, run.scratch);
    if (const auto refused = authorise_action(run)) raise_sandbox_error(L, *refused);
    append_action(run);
    return 0;
}

int emit_event(lua_State* L) {
    RunState& run = run_of(L);
    lua_settop(L, 1);
    // Refused before the argument is converted, since neither reason depends on its content.
    if (!run.events_allowed || run.private_script) raise_sandbox_error(L, kEventDenied);
    if (run.emitted >= kLuaEmitLimit) raise_sandbox_error(L, kEmitLimitExceeded);
    // Counted before the conversion: a value that does not convert still
    // uses up its output.
    ++run.emitted;
    detail::lua_value_to_json(L, 1, run.converted, run.scratch);
    append_event(run);
    return 0;
}

int emit_log(lua_State* L) {
    RunState& run = run_of(L);
    lua_settop(L, 1);
    const std::string_view text = detail::read_string_argument(L, 1);
    // The size is in bytes, so a Japanese character in UTF-8 usually counts as three. A text
    // exactly at the limit passes, and a refused one is not counted.
    if (run.emitted >= kLuaEmitLimit || text.size() > kLuaLogTextLimit) raise_sandbox_error(L, kLogLimitExceeded);
    append_log(run, text);
    return 0;
}

// Consults the list of allowed types only. After a true answer the emit can still be refused for
// its audience, an invalid timeline or a spent budget.
int policy_can_emit(lua_State* L) {
    RunState& run = run_of(L);
    lua_settop(L, 1);
    const std::string_view type = detail::read_string_argument(L, 1);
    lua_pushboolean(L, allows(run, type) ? 1 : 0);
    return 1;
}

int world_get_object(lua_State* L) {
    RunState& run = run_of(L);
    lua_settop(L, 1);
    const std::string_view id = detail::read_string_argument(L, 1);
    // Holds a pointer or a view and needs no destructor, so raising past it leaks nothing.
    const auto found = find_object(run, id);
    if (!found) raise_sandbox_error(L, found.error());
    detail::json_value_to_lua(L, **found);
    return 1;
}

int state_get(lua_State* L) {
    RunState& run = run_of(L);
    lua_settop(L, 2);
    const std::string_view scope = detail::read_string_argument(L, 1);
    const std::string_view name = detail::read_string_argument(L, 2);
    const auto found = find_variable(run, scope, name);
    if (!found) raise_sandbox_error(L, found.error());
    detail::json_value_to_lua(L, **found);
    return 1;
}

int session_get_character(lua_State* L) {
    RunState& run = run_of(L);
    lua_settop(L, 1);
    const std::string_view id = detail::read_string_argument(L, 1);
    // The view overwrites run.converted, which is free between API calls because each function
    // that uses it fills it first.
    if (const auto refused = build_character_view(run, id)) raise_sandbox_error(L, *refused);
    detail::json_value_to_lua(L, run.converted);
    return 1;
}

int event_type(lua_State* L) {
    const RunState& run = run_of(L);
    // Passes the length, so a zero byte inside the type does not cut it short.
    lua_pushlstring(L, run.event_type.data(), run.event_type.size());
    return 1;
}

int event_payload(lua_State* L) {
    const RunState& run = run_of(L);
    detail::json_value_to_lua(L, *run.payload);
    return 1;
}

// Each array becomes one global table; the row of null pointers is where luaL_setfuncs stops.
constexpr luaL_Reg kEmitFunctions[] = {{"action", emit_action}, {"event", emit_event}, {"log", emit_log}, {nullptr, nullptr}};
constexpr luaL_Reg kPolicyFunctions[] = {{"can_emit", policy_can_emit}, {nullptr, nullptr}};
constexpr luaL_Reg kWorldFunctions[] = {{"get_object", world_get_object}, {nullptr, nullptr}};
constexpr luaL_Reg kStateFunctions[] = {{"get", state_get}, {nullptr, nullptr}};
constexpr luaL_Reg kSessionFunctions[] = {{"get_character", session_get_character}, {nullptr, nullptr}};
constexpr luaL_Reg kEventFunctions[] = {{"type", event_type}, {"payload", event_payload}, {nullptr, nullptr}};

// luaL_setfuncs pops the pointer after giving it to each function as an upvalue, and lua_setglobal
// pops the table, so the stack ends as it began.
void install_table(lua_State* L, RunState* run, const char* name, const luaL_Reg* functions) {
    lua_newtable(L);
    lua_pushlightuserdata(L, run);
    luaL_setfuncs(L, functions, 1);
    lua_setglobal(L, name);
}

// Runs under LuaSandbox::protect, which passes the run as argument 1 and turns a memory error in
// here into an error text instead of a panic.
int install_api(lua_State* L) {
    auto* run = static_cast<RunState*>(lua_touserdata(L, 1));
    detail::install_array_marker(L);
    install_table(L, run, "emit", kEmitFunctions);
    install_table(L, run, "policy", kPolicyFunctions);
    install_table(L, run, "world", kWorldFunctions);
    install_table(L, run, "state", kStateFunctions);
    install_table(L, run, "session", kSessionFunctions);
    install_table(L, run, "event", kEventFunctions);
    // A predicate that tries emit.action then indexes nil, which fails the run.
    if (run->mode == LuaRunMode::Predicate) {
        lua_pushnil(L);
        lua_setglobal(L, "emit");
    }
    return 0;
}

// Predicates may be written as a bare expression: the expression form is
// tried first, the source as a chunk second.
std::expected<void, std::string> load_predicate(LuaSandbox& sandbox, std::string_view source) {
    // "x > 3" compiles as "return x > 3". "local x = 1 return x == 1" fails in that form and
    // compiles as a chunk. If both fail, the caller gets the error of the second attempt, whose
    // positions match the source as written.
    std::string expression = "return ";
    expression += source;
    if (sandbox.load(expression, kWorldPredicateChunkName)) return {};
    return sandbox.load(source, kWorldPredicateChunkName);
}

// Follows one branch per node, in the order all, any, not, leaf. The depth starts at 0, and nodes
// beyond the maximum are ignored, which also bounds the recursion.
void collect_predicate_ids(const Json& node, std::size_t depth, std::set<std::string, std::less<>>& ids) {
    if (!node.is_object() || depth > validation::kMaxConditionDepth) return;
    for (const std::string_view key : {std::string_view("all"), std::string_view("any")}) {
        const Json& list = member(node, key);
        if (!list.is_array()) continue;
        for (const Json& element : list) collect_predicate_ids(element, depth + 1, ids);
        // A node with an "all" list ends here, even an empty one, so an "any" or "not" beside it
        // is not looked at.
        return;
    }
    if (const Json& inner = member(node, "not"); !inner.is_null()) {
        collect_predicate_ids(inner, depth + 1, ids);
        return;
    }
    const Json& script_id = member(node, "script_id");
    if (detail::is_text(member(node, "type"), "lua.predicate") && script_id.is_string()) {
        ids.insert(script_id.get<std::string>());
    }
}

}  // namespace

std::expected<LuaRunOutput, std::string> run_automation_lua(const Json& script, const Json& context, const Json& event,
                                                            const Json& policy, LuaRunMode mode,
                                                            const LuaLimits& limits) {
    const Json& source_value = member(script, "source");
    if (!source_value.is_string()) return std::unexpected(std::string(kSourceRequiredText));
    const std::string_view source = source_value.get_ref<const std::string&>();
    // Measured in bytes and tested before a sandbox is built; a source exactly at the limit is
    // accepted.
    if (source.size() > kLuaSourceLimit) return std::unexpected(std::string(kLuaSourceTooLongText));

    auto sandbox = LuaSandbox::create(limits);
    if (!sandbox) return std::unexpected(std::move(sandbox.error()));
    // Lua holds the address of run from install_api on, so it has to stay in place until the last
    // call into the sandbox.
    RunState run = prepare_run(script, context, event, policy, mode);
    if (auto installed = sandbox->protect(install_api, &run); !installed) {
        return std::unexpected(std::move(installed.error()));
    }

    LuaRunOutput output;
    if (mode == LuaRunMode::Predicate) {
        if (auto loaded = load_predicate(*sandbox, source); !loaded) return std::unexpected(std::move(loaded.error()));
        if (auto called = sandbox->call(0, 1); !called) return std::unexpected(std::move(called.error()));
        lua_State* L = sandbox->state();
        // Truthiness is not enough: 1 or a text is refused, and so is a chunk that returns
        // nothing, because call pads the missing result with nil.
        if (lua_type(L, -1) != LUA_TBOOLEAN) return std::unexpected(std::string(kPredicateNotBooleanText));
        output.predicate = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return output;
    }
    if (auto loaded = sandbox->load(source, kWorldScriptChunkName); !loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    // On an error the lists are dropped together with run, so a script that emits three actions
    // and then fails yields none of them.
    if (auto called = sandbox->call(0, 0); !called) return std::unexpected(std::move(called.error()));
    output.actions = std::move(run.actions);
    output.logs = std::move(run.logs);
    return output;
}

// Compiles without calling, so a predicate that would return a number passes here and is refused
// only when it runs.
std::expected<void, std::string> run_world_predicate(std::string_view source) {
    if (source.size() > kLuaSourceLimit) return std::unexpected(std::string(kLuaSourceTooLongText));
    auto sandbox = LuaSandbox::create();
    if (!sandbox) return std::unexpected(std::move(sandbox.error()));
    return load_predicate(*sandbox, source);
}

std::set<std::string, std::less<>> predicate_only_script_ids(const Json& document) {
    std::set<std::string, std::less<>> predicates;
    std::set<std::string, std::less<>> scripts;
    const Json& automations = member(document, "automations");
    if (!automations.is_object()) return predicates;
    for (const Json& automation : automations) {
        collect_predicate_ids(member(automation, "condition"), 0, predicates);
        const Json& script_id = member(automation, "script_id");
        if (script_id.is_string()) scripts.insert(script_id.get<std::string>());
    }
    // Done after the loop, because a later automation may run a script that an earlier condition
    // named. With conditions naming p and q and one automation running q, only p remains.
    std::erase_if(predicates, [&](const std::string& id) { return scripts.contains(id); });
    return predicates;
}

}  // namespace corvalen::automation

// The nine functions a script reaches the session through, and the two run
// modes that install them.
#include <gtest/gtest.h>

#include <string>

#include "automation_fixture.h"

namespace corvalen::automation {
namespace {

using testing::is_raised;
using testing::json;
using testing::LuaCall;
using testing::run_script;
using testing::script_entry;

// Runs short scripts through the fixture and checks what a run hands back: actions and logs, a
// boolean in predicate mode, or one error text. To inspect a value that an API function returns, a
// test passes it to emit.event and reads it back as compact JSON from the first action, so these
// checks also cover the conversion from Lua to JSON. Refusals raised inside a script go through
// is_raised, while errors of the run itself are compared whole. The last tests repeat one run
// under rising memory limits.
Json compact_list(const std::vector<Json>& values) { return Json(values); }

// An event is stored as an action of type event.emit that wraps the table, so it shares one
// ordered list with emit.action; logs have a list of their own. The allow list has to name
// event.emit as well as audio.play. Compact JSON writes keys in alphabetical order, not in the
// order the script gave them.
TEST(LuaRun, ScriptModeCollectsActionsEventsAndLogsInOrder) {
    auto ran = run_script(R"lua(
        emit.action({type = "audio.play", asset_id = "a"})
        emit.event({type = "custom.next", n = 1})
        emit.log("done")
    )lua",
                          Json::array({"audio.play", "event.emit"}));
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(to_compact_json(compact_list(ran->actions)),
              R"([{"asset_id":"a","type":"audio.play"},{"event":{"n":1,"type":"custom.next"},"type":"event.emit"}])");
    EXPECT_EQ(to_compact_json(compact_list(ran->logs)),
              R"([{"audience":{"scope":"all"},"message":"done","owner":null,"script_id":"s1"}])");
    EXPECT_FALSE(ran->predicate.has_value());

    // A script that emits nothing is a success with empty lists, not an error.
    auto nothing = run_script("local x = 1");
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->actions.empty());
    EXPECT_TRUE(nothing->logs.empty());
}

TEST(LuaRun, AFailedRunHandsBackOnlyItsError) {
    // The event and the log come before error(), yet they are lost: a result holds either the
    // outputs or an error text. Callers can therefore not apply half of a failed run.
    auto ran = run_script("emit.event({type = 'custom.a'}) emit.log('x') error('stop')");
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "runtime error: world-script:1: stop");
    auto syntax = run_script("if then");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(syntax.error(), "syntax error: world-script:1: unexpected symbol near 'then'");
}

TEST(LuaRun, SourceIsRequiredAndBounded) {
    // A Lua comment, so the source is valid at any length and does nothing: 2 bytes for the dashes
    // plus 65,534 make exactly the limit of 65,536. One more byte has to be refused.
    const std::string longest = "--" + std::string(65534, 'x');
    struct Case {
        const char* name;
        Json source;
        std::string error;  // empty: runs
    };
    const Case cases[] = {
        {"missing", nullptr, "Lua sourceが必要です"},
        {"not a text", 5, "Lua sourceが必要です"},
        {"65,536 bytes", longest, ""},
        {"65,537 bytes", longest + "x", "Lua source上限超過"},
    };
    for (const Case& c : cases) {
        Json script = script_entry("");
        // Null stands for a missing key here, so the key is erased rather than set to null.
        if (c.source.is_null()) {
            script.erase("source");
        } else {
            script["source"] = c.source;
        }
        auto ran = LuaCall{script}.go();
        if (c.error.empty()) {
            EXPECT_TRUE(ran.has_value()) << c.name << ": " << ran.error();
        } else {
            ASSERT_FALSE(ran.has_value()) << c.name;
            EXPECT_EQ(ran.error(), c.error) << c.name;
        }
    }
}

// A predicate may be a bare expression or a chunk with its own return. The result must be a real
// boolean: 1 and 'true' are refused although Lua treats them as true in a condition, and nil is
// not taken as false.
TEST(LuaRun, PredicatesYieldABoolean) {
    struct Case {
        const char* source;
        std::optional<bool> value;  // none: the boolean refusal
    };
    const Case cases[] = {
        {"event.type() == 'custom.test'", true},
        {"event.type() == 'other'", false},
        {"return true", true},
        {"local x = 1 return x == 2", false},
        {"local x = 1", std::nullopt},
        {"return nil", std::nullopt},
        {"1", std::nullopt},
        {"'true'", std::nullopt},
    };
    for (const Case& c : cases) {
        LuaCall run{script_entry(c.source)};
        run.mode = LuaRunMode::Predicate;
        auto ran = run.go();
        // The outer optional says which outcome to expect, so a predicate that yields false still
        // counts as a value and is not mistaken for a refusal.
        if (c.value) {
            ASSERT_TRUE(ran.has_value()) << c.source << ": " << ran.error();
            EXPECT_EQ(ran->predicate, c.value) << c.source;
            EXPECT_TRUE(ran->actions.empty());
        } else {
            ASSERT_FALSE(ran.has_value()) << c.source;
            EXPECT_EQ(ran.error(), "Lua predicateはbooleanを返してください") << c.source;
        }
    }
}

TEST(LuaRun, PredicatesCannotEmitAndSeeNoAllowedActions) {
    // The emit table is not installed in this mode, so the script fails on indexing nil rather
    // than with a denial. The same run object is used for the later scripts and keeps its
    // predicate mode.
    LuaCall run{script_entry("emit.log('x') return true")};
    run.mode = LuaRunMode::Predicate;
    auto ran = run.go();
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(ran.error().starts_with("runtime error: world-predicate:1: attempt to index a nil value (global 'emit')"))
        << ran.error();

    // The same question yields true in script mode for a default entry, as PolicyCanEmit checks
    // below. Here the allow list counts as empty.
    run.script = script_entry("policy.can_emit('event.emit')");
    auto can = run.go();
    ASSERT_TRUE(can.has_value()) << can.error();
    EXPECT_EQ(can->predicate, false);

    run.script = script_entry("if then");
    // The complaint is about then, as it is when the source is parsed as a chunk. With a return
    // put in front, Lua would stop at if instead, so this checks which of the two forms is
    // reported.
    EXPECT_EQ(run.go().error(), "syntax error: world-predicate:1: unexpected symbol near 'then'");
}

TEST(EmitAction, AllowedTypesAndTimelines) {
    const Json allowed = Json::array({"audio.play", "timeline.start"});
    struct Case {
        const char* source;
        const char* error;  // nullptr: emits one action
    };
    // Types are compared with exact case, and a value without a type field, even a number, is an
    // ordinary denial. Allowing timeline.start does not cover what is inside it: the type in each
    // step must be allowed too. A function has no JSON form, so the last case fails in conversion
    // although its type is allowed.
    const Case cases[] = {
        {"emit.action({type = 'audio.play'})", nullptr},
        {"emit.action({type = 'timeline.start', steps = {{at_ms = 0, action = {type = 'audio.play'}}}})", nullptr},
        {"emit.action({type = 'effect.play'})", "Action denied"},
        {"emit.action({type = 'Audio.play'})", "Action denied"},
        {"emit.action({})", "Action denied"},
        {"emit.action(5)", "Action denied"},
        {"emit.action({'audio.play'})", "Action denied"},
        {"emit.action({type = 'timeline.start', steps = {{at_ms = 0, action = {type = 'effect.play'}}}})",
         "Action denied"},
        {"emit.action({type = 'timeline.start', steps = {}})", "timelineは1〜128段階です"},
        {"emit.action({type = 'audio.play', f = function() end})", "deserialize error: unsupported value type `function`"},
    };
    for (const Case& c : cases) {
        auto ran = run_script(c.source, allowed);
        if (c.error == nullptr) {
            ASSERT_TRUE(ran.has_value()) << c.source << ": " << ran.error();
            EXPECT_EQ(ran->actions.size(), 1u) << c.source;
        } else {
            EXPECT_TRUE(is_raised(ran, c.error)) << c.source;
        }
    }
    // An empty list allows nothing; it does not mean that there is no restriction.
    EXPECT_TRUE(is_raised(run_script("emit.action({type = 'audio.play'})", Json::array()), "Action denied"));
}

TEST(EmitAction, ThirtyTwoOutputsInAnyMix) {
    // The three functions draw on one budget. Ten rounds of three plus two logs make 32 outputs:
    // 20 actions, as events count among them, and 12 logs. Each script below adds a 33rd, and the
    // refusal text depends on the function that went over.
    const Json allowed = Json::array({"audio.play", "event.emit"});
    const std::string thirty_two =
        "for i = 1, 10 do emit.action({type = 'audio.play'}) emit.event({type = 'custom.x'}) emit.log(i) end "
        "emit.log('a') emit.log('b') ";
    auto ran = run_script(thirty_two, allowed);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(ran->actions.size(), 20u);
    EXPECT_EQ(ran->logs.size(), 12u);
    EXPECT_TRUE(is_raised(run_script(thirty_two + "emit.action({type = 'audio.play'})", allowed), "emit limit exceeded"));
    EXPECT_TRUE(is_raised(run_script(thirty_two + "emit.event({type = 'custom.y'})", allowed), "emit limit exceeded"));
    EXPECT_TRUE(is_raised(run_script(thirty_two + "emit.log('c')", allowed), "log limit exceeded"));
}

// Text of 4096 is the longest accepted, and longer text raises the same message as too many
// outputs. An entry carries the script's id, owner and audience, so whoever shows the log knows
// whom it is for.
TEST(EmitLog, TextLimitAndEntryShape) {
    auto longest = run_script("emit.log(string.rep('x', 4096))");
    ASSERT_TRUE(longest.has_value()) << longest.error();
    EXPECT_EQ(longest->logs[0]["message"].get_ref<const std::string&>().size(), 4096u);
    EXPECT_TRUE(is_raised(run_script("emit.log(string.rep('x', 4097))"), "log limit exceeded"));

    Json script = script_entry("emit.log('m')");
    script["owner"] = "user_1";
    script["audience"] = nullptr;
    auto entry = LuaCall{script}.go();
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(to_compact_json(entry->logs[0]), R"({"audience":null,"message":"m","owner":"user_1","script_id":"s1"})");
    script["audience"] = json(R"({"scope": "gm"})");
    // Without an id the entry still has its script_id key, with null as the value, so the shape
    // stays the same for readers of the log.
    script.erase("id");
    EXPECT_EQ(to_compact_json(LuaCall{script}.go()->logs[0]),
              R"({"audience":{"scope":"gm"},"message":"m","owner":"user_1","script_id":null})");
}

TEST(EmitEvent, NeedsEventEmitAndAPublicScript) {
    // Events need event.emit itself in the allow list; being allowed some other action is not
    // enough.
    EXPECT_TRUE(is_raised(run_script("emit.event({type = 'custom.x'})", Json::array({"audio.play"})), "Event denied"));
    // Calling without an argument is accepted and sends a null event, unlike emit.action, which
    // refuses a value without a type.
    auto empty = run_script("emit.event()");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(to_compact_json(empty->actions[0]), R"({"event":null,"type":"event.emit"})");
}

// A script with a restricted audience must not show its results to more people. An action has to
// state the script's own audience, and leaving it out is refused like naming all. Two outputs are
// refused outright, whatever audience they state: object.set_visible and events. Logs pass, since
// an entry takes its audience from the script.
TEST(PrivateScripts, OutputsStayWithinTheScriptAudience) {
    const Json audience = json(R"({"scope": "participants", "participant_ids": ["p1"]})");
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"emit.action({type = 'audio.play', audience = {scope = 'participants', participant_ids = {'p1'}}})", nullptr},
        {"emit.action({type = 'presentation.hide', audience = {scope = 'participants', participant_ids = {'p1'}}})",
         nullptr},
        {"emit.action({type = 'audio.play'})", "Secret output audience expansion denied"},
        {"emit.action({type = 'audio.play', audience = {scope = 'all'}})", "Secret output audience expansion denied"},
        {"emit.action({type = 'object.set_visible', audience = {scope = 'participants', participant_ids = {'p1'}}})",
         "Secret output audience expansion denied"},
        {"emit.event({type = 'custom.x'})", "Event denied"},
        {"emit.log('fine')", nullptr},
    };
    for (const Case& c : cases) {
        // The allow list holds the type of each case, so a refusal below comes from the audience
        // rule and not from a missing permission.
        Json script = script_entry(c.source, Json::array({"audio.play", "presentation.hide", "object.set_visible", "event.emit"}));
        script["audience"] = audience;
        auto ran = LuaCall{script}.go();
        if (c.error == nullptr) {
            EXPECT_TRUE(ran.has_value()) << c.source << ": " << ran.error();
        } else {
            EXPECT_TRUE(is_raised(ran, c.error)) << c.source;
        }
    }
    // An empty Lua table is an object, so it never equals an empty list.
    Json script = script_entry("emit.action({type = 'audio.play', audience = {scope = 'participants', participant_ids = {}}})",
                               Json::array({"audio.play"}));
    script["audience"] = json(R"({"scope": "participants", "participant_ids": []})");
    EXPECT_TRUE(is_raised(LuaCall{script}.go(), "Secret output audience expansion denied"));
    // A non-text scope is not private.
    script["audience"] = json(R"({"scope": 3})");
    // The same action that was refused just above now runs, since the audience comparison applies
    // only to private scripts.
    EXPECT_TRUE(LuaCall{script}.go().has_value());
}

TEST(PolicyCanEmit, ComparesTypesExactly) {
    // These three calls also pin the default entry: its allow list has event.emit but not
    // audio.play, which the other tests rely on when they pass no list.
    auto ran = run_script(
        "emit.log(tostring(policy.can_emit('event.emit'))) emit.log(tostring(policy.can_emit('Event.emit'))) "
        "emit.log(tostring(policy.can_emit('audio.play')))");
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(ran->logs[0]["message"], "true");
    EXPECT_EQ(ran->logs[1]["message"], "false");
    EXPECT_EQ(ran->logs[2]["message"], "false");
}

TEST(WorldGetObject, AllowListSecretsAndHiddenComponents) {
    // Reading o1 drops the components script, lua, private and secret but keeps visibility. o2 is
    // meant for the gm alone, o4 exists but is not listed below, and o5 is not an object.
    const Json context = json(R"({"document": {"objects": {
        "o1": {"id": "o1", "components": {"model": {"asset_id": "m"}, "visibility": {"audience": {"scope": "all"}},
               "script": 1, "lua": 2, "private": 3, "secret": 4}},
        "o2": {"id": "o2", "components": {"visibility": {"audience": {"scope": "gm"}}}},
        "o3": {"id": "o3"},
        "o4": {"id": "o4"},
        "o5": 7
    }}})");
    // The list names an id that does not exist and holds a number, which the lookup has to get
    // past without failing.
    const Json policy = json(R"({"objects": ["o1", "o2", "o3", "missing", "o5", 9]})");
    struct Case {
        const char* id;
        const char* result;  // compact JSON, or the refusal
        bool refused;
    };
    // Only a listed object with a restricted audience gets the Secret refusal. An unlisted id, a
    // missing one and a malformed entry share one text, so a script cannot tell from it whether an
    // object exists. o3 has no components and gains none in the copy.
    const Case cases[] = {
        {"o1", R"({"components":{"model":{"asset_id":"m"},"visibility":{"audience":{"scope":"all"}}},"id":"o1"})", false},
        {"o3", R"({"id":"o3"})", false},
        {"o2", "Secret Object denied", true},
        {"missing", "Object access denied", true},
        {"o4", "Object access denied", true},
        {"o5", "Object access denied", true},
        {"9", "Object access denied", true},
    };
    for (const Case& c : cases) {
        LuaCall run{script_entry(std::string("emit.event(world.get_object('") + c.id + "'))")};
        run.context = context;
        run.policy = policy;
        auto ran = run.go();
        if (c.refused) {
            EXPECT_TRUE(is_raised(ran, c.result)) << c.id;
        } else {
            ASSERT_TRUE(ran.has_value()) << c.id << ": " << ran.error();
            EXPECT_EQ(to_compact_json(ran->actions[0]["event"]), c.result) << c.id;
        }
    }
    // With no object list set, even an object that exists and is open to all is refused: access
    // has to be granted by name.
    LuaCall no_list{script_entry("world.get_object('o1')")};
    no_list.context = context;
    EXPECT_TRUE(is_raised(no_list.go(), "Object access denied"));
}

TEST(StateGet, ScopesAndUndefinedVariables) {
    const Json context = json(R"({"variables": {"session": {"zero": 0, "nothing": null, "t": {"a": [1.5]}},
                                                "scene": {"s": "x"}}})");
    struct Case {
        const char* call;
        const char* result;
        bool refused;
    };
    // Zero is a defined value, but null counts as undefined, just like a missing name. A lookup
    // stays in its scope, so zero is not found through scene. Scope names are exact: Session is as
    // invalid as global.
    const Case cases[] = {
        {"state.get('session', 'zero')", "0", false},
        {"state.get('session', 't')", R"({"a":[1.5]})", false},
        {"state.get('scene', 's')", R"("x")", false},
        {"state.get('session', 'nothing')", "State variable is undefined", true},
        {"state.get('session', 'missing')", "State variable is undefined", true},
        {"state.get('scene', 'zero')", "State variable is undefined", true},
        {"state.get('global', 'zero')", "Invalid scope", true},
        {"state.get('Session', 'zero')", "Invalid scope", true},
    };
    for (const Case& c : cases) {
        LuaCall run{script_entry(std::string("emit.event(") + c.call + ")")};
        run.context = context;
        auto ran = run.go();
        if (c.refused) {
            EXPECT_TRUE(is_raised(ran, c.result)) << c.call;
        } else {
            ASSERT_TRUE(ran.has_value()) << c.call << ": " << ran.error();
            EXPECT_EQ(to_compact_json(ran->actions[0]["event"]), c.result) << c.call;
        }
    }
    EXPECT_TRUE(is_raised(run_script("state.get('session', 'zero')"), "State variable is undefined"));
}

TEST(SessionGetCharacter, VisibleFieldsAndInitiative) {
    // c1 mixes visible, private and gm entries with a status that is not an object. c4 has two
    // statuses with the id that its sort_status_id names, the first without a numeric value.
    const Json context = json(R"({"characters": {
        "c1": {"id": "c1", "name": "アリス", "sort_status_id": "hp", "owner": "u", "secret_profile": "s",
               "statuses": [{"id": "hp", "value": 5, "private": true}, {"id": "hp", "value": 7},
                            {"id": "mp", "value": 1, "audience": {"scope": "gm"}}, 3],
               "parameters": [{"id": "p", "audience": {"scope": "gm"}}, {"id": "q", "audience": {"scope": "all"}}]},
        "c2": {"id": "c2", "audience": {"scope": "gm"}},
        "c3": {},
        "c4": {"sort_status_id": "hp", "statuses": [{"id": "hp", "value": "high"}, {"id": "hp", "value": 9}]}
    }})");
    struct Case {
        const char* id;
        const char* result;
        bool refused;
    };
    // Initiative is the number in the first usable status that sort_status_id names. For c1 the
    // private hp of 5 is passed over and the next gives 7.0, though both stay in the list. For c4
    // the text high settles it at 0.0, and the later 9 is not tried. Entries for the gm are left
    // out, as are owner, secret_profile and sort_status_id. Empty lists come back as [], unlike a
    // plain {} written in a script.
    const Case cases[] = {
        {"c1",
         R"({"id":"c1","initiative":7.0,"name":"アリス","parameters":[{"audience":{"scope":"all"},"id":"q"}],)"
         R"("statuses":[{"id":"hp","private":true,"value":5},{"id":"hp","value":7},3]})",
         false},
        {"c3", R"({"id":null,"initiative":0.0,"name":null,"parameters":[],"statuses":[]})", false},
        {"c4", R"({"id":null,"initiative":0.0,"name":null,"parameters":[],"statuses":[{"id":"hp","value":"high"},{"id":"hp","value":9}]})",
         false},
        {"c2", "Secret Character denied", true},
        {"c9", "Character unavailable", true},
    };
    for (const Case& c : cases) {
        LuaCall run{script_entry(std::string("emit.event(session.get_character('") + c.id + "'))")};
        run.context = context;
        auto ran = run.go();
        if (c.refused) {
            EXPECT_TRUE(is_raised(ran, c.result)) << c.id;
        } else {
            ASSERT_TRUE(ran.has_value()) << c.id << ": " << ran.error();
            EXPECT_EQ(to_compact_json(ran->actions[0]["event"]), c.result) << c.id;
        }
    }
}

TEST(EventFunctions, TypeAndFreshPayloads) {
    // Each call to event.payload() builds a new table. Writing x into the first therefore does not
    // show in p, and rawequal finds two different tables. Scripts can change their copy without
    // affecting later reads.
    LuaCall run{script_entry(R"lua(
        local a = event.payload()
        a.x = 1
        emit.event({t = event.type(), same = rawequal(a, event.payload()), p = event.payload()})
    )lua")};
    run.event = json(R"({"type": "custom.t", "payload": {"k": "v"}})");
    auto ran = run.go();
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(to_compact_json(ran->actions[0]["event"]), R"({"p":{"k":"v"},"same":false,"t":"custom.t"})");
    // A type that is not text reads as an empty string, so a script can compare it without
    // checking for nil first.
    run.event = json(R"({"type": 5})");
    run.script = script_entry("emit.event({t = event.type(), p = event.payload()})");
    // A missing payload is the null sentinel, which a table keeps.
    EXPECT_EQ(to_compact_json(run.go()->actions[0]["event"]), R"({"p":null,"t":""})");
}

// Memory can run out in the middle of a conversion or an API call. Every
// run across a sweep of limits must end cleanly: a success or a memory
// error, with nothing leaked (the sanitizer build checks the leaks). The
// sweep starts where a script doing nothing first runs, so the memory
// errors it counts come from the call under test.
void sweep_memory_limits(LuaCall run, std::size_t to, std::size_t step) {
    // A copy with the same context, event and policy but a script that does nothing. Its first
    // success marks the memory needed for setup alone.
    LuaCall idle = run;
    idle.script["source"] = "local x = 1";
    std::size_t from = 4 * 1024;
    // If the idle script never fits, from ends up above to, the second loop does not run, and both
    // final checks fail instead of passing with nothing tested.
    for (; from <= to; from += step) {
        idle.limits.memory = from;
        if (idle.go()) break;
    }
    int memory_errors = 0;
    int successes = 0;
    for (std::size_t limit = from; limit <= to; limit += step) {
        run.limits.memory = limit;
        auto ran = run.go();
        if (ran) {
            ++successes;
            continue;
        }
        // Any other text fails the sweep, so a refusal caused by wrong test data cannot pass for
        // lack of memory.
        EXPECT_EQ(ran.error(), "memory error: not enough memory") << limit;
        ++memory_errors;
    }
    // At least 11 limits must fail; with a step of 2 KiB that is 22 KiB of limits above the idle
    // start. If a call gets cheaper, this may need a finer step. At least one success shows that
    // the sweep also reached a limit that is high enough.
    EXPECT_GT(memory_errors, 10);
    EXPECT_GT(successes, 0);
}

// A payload of 300 small objects with strings, an integer, a fraction, a null and nested lists.
// Its many separate allocations let a limit strike at many different points of the conversion.
Json big_value() {
    Json value = Json::array();
    for (int i = 0; i < 300; ++i) {
        value.push_back(Json::object({{"name", "object " + std::to_string(i)}, {"list", {1, 2.5, nullptr, "x"}}}));
    }
    return value;
}

TEST(MemoryLimits, RunOutInsideJsonToLua) {
    // Reading the payload is all this script does, so what it needs beyond the idle run comes from
    // that one conversion.
    LuaCall run{script_entry("local p = event.payload()")};
    run.event["payload"] = big_value();
    sweep_memory_limits(run, 400 * 1024, 2 * 1024);
}

TEST(MemoryLimits, RunOutInsideWorldGetObject) {
    LuaCall run{script_entry("local o = world.get_object('o1')")};
    run.context["document"]["objects"]["o1"] = Json::object({{"id", "o1"}, {"data", big_value()}});
    // Without this entry the call would be refused with an access error, which the sweep does not
    // accept.
    run.policy["objects"] = Json::array({"o1"});
    sweep_memory_limits(run, 400 * 1024, 2 * 1024);
}

// Covers the other direction, from Lua tables to JSON. The 100 steps stay under the timeline limit
// of 128, so the action itself is valid, and their asset ids grow from 1 to 100 characters. The
// second action adds one string of 20,000 bytes, a single large allocation after many small ones.
TEST(MemoryLimits, RunOutInsideEmitAction) {
    LuaCall run{script_entry(R"lua(
        local steps = {}
        for i = 1, 100 do steps[i] = {at_ms = i, action = {type = 'audio.play', asset_id = string.rep('a', i)}} end
        emit.action({type = 'timeline.start', steps = steps})
        emit.action({type = 'audio.play', big = string.rep('b', 20000)})
    )lua",
                             Json::array({"timeline.start", "audio.play"}))};
    // The step is finer than in the other two sweeps, so that more of the limits fall inside the
    // calls under test.
    sweep_memory_limits(run, 200 * 1024, 512);
}

}  // namespace
}  // namespace corvalen::automation

/*
 * Tests how an event sets off gimmicks. evaluate_automations selects and orders the gimmicks whose
 * trigger fits the event, and evaluate_event_automations evaluates their conditions, gathers
 * listed and scripted actions and follows the events they emit, one depth further each time.
 * Evaluation::run joins the two steps with one shared RunBudget, whose counters the tests read
 * afterwards. A refusal anywhere ends the run with a text that usually starts with the name of the
 * gimmick, so most tests compare the full message.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation_fixture.h"
#include "corvalen/automation/evaluation.h"

namespace corvalen::automation {
namespace {

using testing::json;

// A gimmick on `trigger`, declaring `actions`, with the given members added.
Json gimmick(std::string_view id, std::string_view trigger, const Json& extra = Json::object()) {
    Json automation = Json::object({{"id", std::string(id)},
                                    {"trigger", {{"type", std::string(trigger)}}},
                                    {"capabilities", {{"actions", {"audio.play", "effect.play", "event.emit"}}}}});
    // Members of extra replace whole members and are not merged: an extra "trigger" drops the one
    // built from the argument, and so must repeat its type.
    for (const auto& [key, value] : extra.items()) automation[key] = value;
    return automation;
}

Json document_of(std::initializer_list<Json> automations, const Json& scripts = Json::object()) {
    Json document = Json::object({{"objects", Json::object()}, {"lua_scripts", scripts}});
    document["automations"] = Json::object();
    // Each gimmick is stored under its own id, so a repeated id would overwrite the earlier one.
    for (const Json& automation : automations) document["automations"][automation["id"].get<std::string>()] = automation;
    return document;
}

// One document, event and state with the budget they are run on. The budget lives as long as the
// object, so a second run adds to the counters of the first unless the test resets it.
struct Evaluation {
    Json document;
    Json event = json(R"({"type": "custom.start"})");
    Json context = json(R"({"variables": {"session": {"hp": 5}}})");
    RunBudget budget;
    int context_builds = 0;

    std::expected<AutomationResult, std::string> run(std::uint64_t depth = 0) {
        // Counts its calls, so a test can tell whether the state was needed at all. It captures
        // this and reads the context at the time of the call, so changes made to the object before
        // run() take effect.
        const LuaContextBuilder build = [this]() -> std::expected<Json, std::string> {
            ++context_builds;
            return context;
        };
        // The selection is made here and handed over, so evaluate_event_automations does not
        // select again; the case without candidates is tested separately below.
        auto candidates = evaluate_automations(document, event, std::nullopt, depth, budget);
        if (!candidates) return std::unexpected(candidates.error());
        return evaluate_event_automations(document, event, std::move(*candidates), depth, budget, build);
    }
};

std::string fired_ids(const AutomationResult& result) {
    std::string ids;
    for (const auto& id : result.fired) ids += (ids.empty() ? "" : ",") + id;
    return ids;
}

// The whole road: a predicate condition, a script that reads the state and
// the payload and emits an action and an event, and a gimmick that the
// event triggers.
TEST(EvaluateEventAutomations, PredicateScriptAndEmittedEventInOrder) {
    Evaluation e;
    e.document = document_of(
        {gimmick("g1", "custom.start",
                 json(R"({"title": "扉", "condition": {"type": "lua.predicate", "script_id": "pred"},
                          "script_id": "main", "actions": [{"type": "effect.play", "asset_id": "spark"}]})")),
         gimmick("g2", "custom.next",
                 json(R"({"condition": {"type": "event.match", "path": "payload.hp", "value": 5},
                          "actions": [{"type": "audio.play", "asset_id": "bell"}]})"))},
        json(R"j({
            "pred": {"id": "pred", "source": "event.payload().n == 2"},
            "main": {"id": "main", "allowed_actions": ["audio.play", "event.emit"], "source":
                "local hp = state.get('session', 'hp') local n = event.payload().n emit.log('hp ' .. hp) emit.action({type = 'audio.play', asset_id = 'a' .. n}) emit.event({type = 'custom.next', payload = {hp = hp}})"}
        })j"));
    // The script puts this asset id together at run time ('a' followed by n = 2), so no listed
    // action names it and it is declared here.
    e.document["automations"]["g1"]["capabilities"]["assets"] = Json::array({"a2"});
    e.event = json(R"({"type": "custom.start", "payload": {"n": 2}, "_scene_id": "hall"})");
    auto result = e.run();
    ASSERT_TRUE(result.has_value()) << result.error();
    // Listed actions come before those of the script, and both come before the actions of gimmicks
    // set off by the emitted event. Each one is marked with the gimmick it came from.
    EXPECT_EQ(to_compact_json(Json(result->actions)),
              R"([{"_automation_id":"g1","asset_id":"spark","type":"effect.play"},)"
              R"({"_automation_id":"g1","asset_id":"a2","type":"audio.play"},)"
              R"({"_automation_id":"g2","asset_id":"bell","type":"audio.play"}])");
    // One depth for each action, in the same order: g1 answered the first event at depth 0, g2 the
    // emitted one at depth 1.
    EXPECT_EQ(result->depths, (std::vector<std::uint64_t>{0, 0, 1}));
    EXPECT_EQ(to_compact_json(Json(result->logs)),
              R"([{"audience":{"scope":"all"},"message":"hp 5","owner":null,"script_id":"main"}])");
    EXPECT_EQ(fired_ids(*result), "g1,g2");
    // The predicate and the script both read the context, yet it is built once and used again.
    EXPECT_EQ(e.context_builds, 1);
    // One call for the predicate and one for the script; g2 uses no Lua.
    EXPECT_EQ(e.budget.lua_calls, 2u);
    EXPECT_EQ(e.budget.events, 1u);
    EXPECT_EQ(e.budget.pending, 0u);
    EXPECT_EQ(e.budget.actions, 4u);  // the emission counts as an action

    // The predicate decides.
    e.event["payload"]["n"] = 3;
    auto quiet = e.run();
    ASSERT_TRUE(quiet.has_value()) << quiet.error();
    EXPECT_TRUE(quiet->actions.empty());
    EXPECT_TRUE(quiet->fired.empty());
}

TEST(EvaluateAutomations, OrderByPriorityThenId) {
    // Lower numbers go first and ties are ordered by id. A priority that is missing, fractional or
    // too large counts as 0, so a, b, bb and c stand together between d (-1) and e (5). The
    // disabled f and the g with another trigger are left out.
    const Json document = document_of({
        gimmick("e", "custom.start", json(R"({"priority": 5})")),
        gimmick("d", "custom.start", json(R"({"priority": -1})")),
        gimmick("c", "custom.start"),
        gimmick("bb", "custom.start", json(R"({"priority": 0})")),
        gimmick("b", "custom.start", json(R"({"priority": 1.5})")),
        gimmick("a", "custom.start", json(R"({"priority": 18446744073709551615})")),
        gimmick("f", "custom.start", json(R"({"priority": 5, "enabled": false})")),
        gimmick("g", "custom.other"),
    });
    RunBudget budget;
    auto candidates = evaluate_automations(document, json(R"({"type": "custom.start"})"), std::nullopt, 0, budget);
    ASSERT_TRUE(candidates.has_value()) << candidates.error();
    std::string order;
    for (const auto& candidate : *candidates) order += candidate.automation["id"].get<std::string>() + " ";
    EXPECT_EQ(order, "d a b bb c e ");
    // Gimmicks that are skipped are charged too: all 8 were looked at, although 6 were selected.
    EXPECT_EQ(budget.rule_scans, 8u);
}

TEST(EvaluateAutomations, TriggerFilters) {
    const Json document = document_of({
        gimmick("label", "chat.label_matched", json(R"({"trigger": {"type": "chat.label_matched", "label": "open"}})")),
        gimmick("object", "interaction.used", json(R"({"trigger": {"type": "interaction.used", "object_id": "door"}})")),
        gimmick("any_use", "interaction.used"),
        gimmick("gm_only", "custom.secret", json(R"({"audience": {"scope": "gm"}})")),
        gimmick("public", "custom.secret"),
        gimmick("mine", "custom.owned", json(R"({"audience": {"scope": "owner"}, "owner": "u1"})")),
        gimmick("theirs", "custom.owned", json(R"({"audience": {"scope": "owner"}, "owner": "u2"})")),
    });
    struct Case {
        const char* event;
        const char* ids;
    };
    // A label or object id in the trigger must match the event, and a trigger without one takes
    // any object. An event for the gm does not reach a gimmick without an audience, while an event
    // for all, or one without an audience, reaches both. With an owner audience the owners must
    // match: u1 reaches "mine" but not "theirs".
    const Case cases[] = {
        {R"({"type": "chat.label_matched", "payload": {"label": "open"}})", "label "},
        {R"({"type": "chat.label_matched", "payload": {"label": "shut"}})", ""},
        {R"({"type": "interaction.used", "object_id": "door"})", "any_use object "},
        {R"({"type": "interaction.used", "object_id": "box"})", "any_use "},
        {R"({"type": "custom.secret", "audience": {"scope": "gm"}})", "gm_only "},
        {R"({"type": "custom.secret", "audience": {"scope": "all"}})", "gm_only public "},
        {R"({"type": "custom.secret"})", "gm_only public "},
        {R"({"type": "custom.owned", "audience": {"scope": "owner"}, "owner": "u1"})", "mine "},
    };
    for (const Case& c : cases) {
        RunBudget budget;
        auto candidates = evaluate_automations(document, json(c.event), std::nullopt, 0, budget);
        ASSERT_TRUE(candidates.has_value()) << c.event << ": " << candidates.error();
        std::string ids;
        for (const auto& candidate : *candidates) ids += candidate.automation["id"].get<std::string>() + " ";
        EXPECT_EQ(ids, c.ids) << c.event;
    }
}

TEST(EvaluateAutomations, ManualRunsNameTheirTarget) {
    const Json document = document_of({
        gimmick("m1", "manual.triggered"),
        gimmick("m2", "manual.triggered"),
        gimmick("plain", "custom.x"),
    });
    const Json manual_event = json(R"({"type": "manual.triggered"})");
    // Returns the selected ids or the refusal as one string, so both outcomes can be compared in
    // the same way.
    const auto ids = [&](const Json& event, std::optional<std::string_view> target, std::uint64_t depth) {
        RunBudget budget;
        auto candidates = evaluate_automations(document, event, target, depth, budget);
        if (!candidates) return candidates.error();
        std::string text;
        for (const auto& candidate : *candidates) text += candidate.automation["id"].get<std::string>() + " ";
        return text;
    };
    // A manual run selects just the named gimmick, and only at depth 0. Without a target, or from
    // depth 1 on, nothing is selected and no error is given. A target together with another type
    // of event is refused.
    EXPECT_EQ(ids(manual_event, "m2", 0), "m2 ");
    EXPECT_EQ(ids(manual_event, std::nullopt, 0), "");
    EXPECT_EQ(ids(manual_event, "m2", 1), "");
    EXPECT_EQ(ids(json(R"({"type": "custom.x"})"), "m2", 0), "手動実行イベントが不正です");
    EXPECT_EQ(ids(json(R"({"type": "custom.x"})"), std::nullopt, 0), "plain ");
}

TEST(EvaluateAutomations, BudgetRefusalsBeforeTheCondition) {
    Json listed = Json::array();
    for (int i = 0; i < 129; ++i) listed.push_back(json(R"({"type": "audio.play"})"));
    // The condition is malformed on purpose: whichever error comes back tells which check ran
    // first. With 129 actions it is the limit on listed actions, with 128 it is the condition.
    Json many = gimmick("many", "custom.start", Json::object({{"actions", listed}, {"condition", {{"all", 5}}}}));
    many["title"] = "多い";
    RunBudget budget;
    EXPECT_EQ(evaluate_automations(document_of({many}), json(R"({"type": "custom.start"})"), std::nullopt, 0, budget)
                  .error(),
              "ギミック「多い」: ギミックの処理上限を超えました（設定する処理数（イベント発行を含む）: 128）");
    EXPECT_TRUE(budget.limit_hit);

    // Removes one entry, which leaves exactly 128.
    listed.erase(listed.begin());
    many["actions"] = listed;
    RunBudget enough;
    EXPECT_EQ(evaluate_automations(document_of({many}), json(R"({"type": "custom.start"})"), std::nullopt, 0, enough)
                  .error(),
              "ギミック「多い」: 条件のall/anyは配列です");

    RunBudget deep;
    // The depth is checked before any gimmick is looked at: the document has none, and the message
    // therefore names none.
    EXPECT_EQ(evaluate_automations(document_of({}), json(R"({"type": "custom.start"})"), std::nullopt, 4, deep).error(),
              "ギミックの処理上限を超えました（イベントの連鎖段数: 4）");
    RunBudget scanned;
    // The scan counter starts at its limit, so the first gimmick looked at is refused, and this
    // message does name it.
    scanned.rule_scans = 16384;
    EXPECT_EQ(evaluate_automations(document_of({gimmick("g", "custom.start")}), json(R"({"type": "custom.start"})"),
                                   std::nullopt, 0, scanned)
                  .error(),
              "ギミック「g」: ギミックの処理上限を超えました（確認したギミック数: 16384）");
}

TEST(AutomationError, NamesTheGimmick) {
    // The name is the first of title, name and id that is a string, with a fixed text when there
    // is none. Values of another type are passed over, as the title 1 is here.
    EXPECT_EQ(automation_error(json(R"({"title": "扉", "name": "n", "id": "i"})"), "x"), "ギミック「扉」: x");
    EXPECT_EQ(automation_error(json(R"({"title": 1, "name": "n", "id": "i"})"), "x"), "ギミック「n」: x");
    EXPECT_EQ(automation_error(json(R"({"id": "i"})"), "x"), "ギミック「i」: x");
    EXPECT_EQ(automation_error(json(R"({"id": 7})"), "x"), "ギミック「名前のないギミック」: x");
    // The title is cut to 120 characters, not bytes: this letter takes three bytes in UTF-8, so a
    // cut by bytes would keep fewer letters or split one.
    std::string long_title;
    for (int i = 0; i < 200; ++i) long_title += "あ";
    std::string cut;
    for (int i = 0; i < 120; ++i) cut += "あ";
    EXPECT_EQ(automation_error(Json::object({{"title", long_title}}), "x"), "ギミック「" + cut + "」: x");
}

// A gimmick on "custom.loop" that emits "custom.loop" again: each emission
// is one level deeper, and the fifth level is refused.
TEST(EvaluateEventAutomations, EmittedEventsChainUpToDepthThree) {
    Evaluation e;
    e.document = document_of({gimmick(
        "loop", "custom.loop",
        json(R"({"actions": [{"type": "audio.play"}, {"type": "event.emit", "event": {"type": "custom.loop"}}]})"))});
    e.event = json(R"({"type": "custom.loop"})");
    auto result = e.run();
    ASSERT_FALSE(result.has_value());
    // The events at depths 0 to 3 are handled; the one emitted at depth 3 would be at depth 4 and
    // is refused. The error replaces the whole result, so the audio actions gathered on the way
    // are not returned.
    EXPECT_EQ(result.error(), "ギミック「loop」: ギミックの処理上限を超えました（イベントの連鎖段数: 4）");
    EXPECT_TRUE(e.budget.limit_hit);

    Evaluation once;
    once.document = document_of({
        gimmick("a", "custom.start", json(R"({"actions": [{"type": "event.emit", "event": {"type": "custom.b"}}]})")),
        gimmick("b", "custom.b", json(R"({"actions": [{"type": "event.emit", "event": {"type": "custom.c"}}, {"type": "audio.play"}]})")),
        // Fires only when the scene id of the first event travelled along.
        gimmick("c", "custom.c", json(R"({"actions": [{"type": "audio.play"}],
            "condition": {"type": "event.match", "path": "_scene_id", "value": "hall"}})")),
    });
    once.event["_scene_id"] = "hall";
    auto ok = once.run();
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // a only emits, so it adds no action. The two actions belong to b at depth 1 and c at depth 2.
    EXPECT_EQ(ok->depths, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(fired_ids(*ok), "a,b,c");
    EXPECT_EQ(ok->actions[0]["_automation_id"], "b");
    // Each event leaves the queue before the gimmick it sets off emits the next, so a chain of two
    // emissions never has more than one waiting.
    EXPECT_EQ(once.budget.peak_pending, 1u);
}

TEST(EvaluateEventAutomations, OnlyCustomEventsMayBeEmitted) {
    struct Case {
        const char* event;
        bool queued;
    };
    // The type must start with "custom." including the dot: "custom." alone passes and "custom"
    // does not. An event that is not an object gets the same refusal as a built-in type.
    const Case cases[] = {
        {R"({"type": "custom.x"})", true},
        {R"({"type": "custom."})", true},
        {R"({"type": "scene.activated"})", false},
        {R"({"type": "custom"})", false},
        {R"({})", false},
        {R"(null)", false},
        {R"(5)", false},
        {R"(["custom.x"])", false},
        {R"("custom.x")", false},
    };
    for (const Case& c : cases) {
        Evaluation e;
        Json emit = json(R"({"type": "event.emit"})");
        emit["event"] = json(c.event);
        e.document = document_of({gimmick("g", "custom.start", Json::object({{"actions", Json::array({emit})}}))});
        auto result = e.run();
        if (c.queued) {
            ASSERT_TRUE(result.has_value()) << c.event << ": " << result.error();
            // The event is counted although no gimmick listens for it, and the emission does not
            // appear among the actions.
            EXPECT_EQ(e.budget.events, 1u) << c.event;
            EXPECT_TRUE(result->actions.empty());
        } else {
            ASSERT_FALSE(result.has_value()) << c.event;
            EXPECT_EQ(result.error(), "ギミック「g」: 組込みイベントは直接発行できません") << c.event;
        }
    }
}

TEST(EvaluateEventAutomations, RestrictedEventsKeepTheirAudience) {
    const Json gm = json(R"({"scope": "gm"})");
    struct Case {
        const char* action;
        const char* error;
    };
    // An action set off by an event for the gm must carry an audience itself; that of the gimmick
    // is not enough. object.set_visible is refused even with the matching audience. It is also
    // missing from the declared actions, so the audience error shows that this check comes before
    // the declaration check.
    const Case cases[] = {
        {R"({"type": "audio.play", "audience": {"scope": "gm"}})", nullptr},
        {R"({"type": "audio.play"})", "ギミック「g」: 非公開イベントの出力先を拡張できません"},
        {R"({"type": "object.set_visible", "audience": {"scope": "gm"}})",
         "ギミック「g」: 非公開イベントの出力先を拡張できません"},
    };
    for (const Case& c : cases) {
        Evaluation e;
        Json g = gimmick("g", "custom.start", Json::object({{"audience", gm}, {"actions", Json::array({json(c.action)})}}));
        e.document = document_of({g});
        e.event["audience"] = gm;
        auto result = e.run();
        if (c.error == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.action << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.action;
            EXPECT_EQ(result.error(), c.error) << c.action;
        }
    }
    // The gimmick may take the event, but its script is open to all and so may not see it.
    Evaluation script;
    script.document = document_of({gimmick("g", "custom.start", Json::object({{"audience", gm}, {"script_id", "s"}}))},
                                  json(R"({"s": {"source": "", "audience": {"scope": "all"}}})"));
    script.event["audience"] = gm;
    EXPECT_EQ(script.run().error(), "ギミック「g」: 非公開イベントをLuaへ渡す権限がありません");
    // The refusal comes before the call is charged, so the counter is still 0.
    EXPECT_EQ(script.budget.lua_calls, 0u);
}

TEST(EvaluateEventAutomations, ActionsAreCheckedAgainstThePolicy) {
    Evaluation e;
    e.document = document_of({gimmick("g", "custom.start", json(R"({"actions": [{"type": "scene.activate"}]})"))});
    // The gimmick helper declares three action types and scene.activate is not among them; naming
    // it in the list of actions does not declare it.
    EXPECT_EQ(e.run().error(), "ギミック「g」: 宣言されていないAction: scene.activate");

    Evaluation missing;
    missing.document = document_of({gimmick("g", "custom.start", json(R"({"script_id": "none"})"))});
    EXPECT_EQ(missing.run().error(), "ギミック「g」: Lua script参照がありません");

    Evaluation broken;
    broken.document = document_of({gimmick("g", "custom.start", json(R"({"script_id": "s"})"))},
                                  json(R"j({"s": {"source": "error('boom')"}})j"));
    // The chunk name and line number come from Lua's error(). The whole text is compared, so
    // nothing may follow the message here.
    EXPECT_EQ(broken.run().error(), "ギミック「g」: runtime error: world-script:1: boom");
}

TEST(EvaluateEventAutomations, TheLuaContextIsBuiltOnlyWhenNeeded) {
    Evaluation events_only;
    events_only.document = document_of({gimmick("g", "custom.start", json(R"({"condition": {"type": "event.match", "path": "type", "value": "custom.start"}})"))});
    ASSERT_TRUE(events_only.run().has_value());
    // The condition reads just the event and there is no script, so the builder is not called at
    // all.
    EXPECT_EQ(events_only.context_builds, 0);

    Evaluation failing;
    failing.document = document_of({gimmick("g", "custom.start", json(R"({"condition": {"key": "hp", "value": 5}})"))});
    RunBudget budget;
    // Selecting works without a builder although the condition needs the state; the context is
    // first asked for in the second step, which is where the refusal appears.
    auto candidates = evaluate_automations(failing.document, failing.event, std::nullopt, 0, budget);
    ASSERT_TRUE(candidates.has_value());
    const LuaContextBuilder refuse = []() -> std::expected<Json, std::string> { return std::unexpected("文脈を作れません"); };
    EXPECT_EQ(evaluate_event_automations(failing.document, failing.event, std::move(*candidates), 0, budget, refuse).error(),
              "ギミック「g」: 文脈を作れません");
    // Selecting the candidates itself lowers the pending count of the event.
    RunBudget queued;
    // Raises the pending count to 1, as for an event waiting in the queue. Passing no candidates
    // below makes the function select them itself and take that event off the count, so it ends at
    // 0.
    ASSERT_TRUE(consume_run_budget(queued, BudgetCharge::QueueEvent, 0));
    const LuaContextBuilder build = []() -> std::expected<Json, std::string> {
        return json(R"({"variables": {"session": {"hp": 5}}})");
    };
    auto selected = evaluate_event_automations(failing.document, failing.event, std::nullopt, 0, queued, build);
    ASSERT_TRUE(selected.has_value()) << selected.error();
    EXPECT_EQ(fired_ids(*selected), "g");
    EXPECT_EQ(queued.pending, 0u);
}

// Four scripts of 32 log lines each fill the 128 entries; one line more is
// refused.
TEST(EvaluateEventAutomations, LogLimitFromBothSides) {
    // The Lua limits are not near here: four or five scripts are far from the 32 calls allowed, so
    // the refusal comes from the log entries.
    const Json scripts = json(R"j({"full": {"source": "for i = 1, 32 do emit.log(i) end"},
                                  "one": {"source": "emit.log('more')"}})j");
    Evaluation e;
    e.document = document_of({gimmick("g1", "custom.start", json(R"({"script_id": "full"})")),
                              gimmick("g2", "custom.start", json(R"({"script_id": "full"})")),
                              gimmick("g3", "custom.start", json(R"({"script_id": "full"})")),
                              gimmick("g4", "custom.start", json(R"({"script_id": "full"})"))},
                             scripts);
    auto full = e.run();
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->logs.size(), 128u);
    // g5 sorts after g1 to g4, so the log is already full when its single line arrives, and the
    // error names g5.
    e.document["automations"]["g5"] = gimmick("g5", "custom.start", json(R"({"script_id": "one"})"));
    // The counters of the first run would otherwise carry over into this one.
    e.budget = {};
    EXPECT_EQ(e.run().error(), "ギミック「g5」: 実行ログ上限を超えました");
}

// Lua calls are counted across predicates and scripts of one triggering.
TEST(EvaluateEventAutomations, TheThirtyThirdLuaCallIsRefused) {
    const Json scripts = json(R"j({"yes": {"source": "true"}, "s": {"source": "emit.log('ran')"}})j");
    // An "all" of predicates that are all true, so none ends the list early and each one costs a
    // call.
    const auto predicates = [](int count) {
        Json all = Json::array();
        for (int i = 0; i < count; ++i) all.push_back(json(R"({"type": "lua.predicate", "script_id": "yes"})"));
        return Json::object({{"all", std::move(all)}});
    };
    Evaluation at_limit;
    // 31 predicates and the script make exactly 32 calls.
    at_limit.document = document_of({gimmick("g", "custom.start", Json::object({{"condition", predicates(31)}, {"script_id", "s"}}))},
                                    scripts);
    auto passed = at_limit.run();
    ASSERT_TRUE(passed.has_value()) << passed.error();
    EXPECT_EQ(at_limit.budget.lua_calls, 32u);

    Evaluation script_past;
    // Here the predicates use up all 32 calls, so the condition holds and it is the script that is
    // refused.
    script_past.document = document_of(
        {gimmick("g", "custom.start", Json::object({{"condition", predicates(32)}, {"script_id", "s"}}))}, scripts);
    EXPECT_EQ(script_past.run().error(), "ギミック「g」: ギミックの処理上限を超えました（Luaの呼び出し回数: 32）");

    Evaluation predicate_past;
    // Without a script, the 33rd predicate is refused while the condition is still being
    // evaluated. The text is the same as for the script.
    predicate_past.document = document_of({gimmick("g", "custom.start", Json::object({{"condition", predicates(33)}}))}, scripts);
    EXPECT_EQ(predicate_past.run().error(), "ギミック「g」: ギミックの処理上限を超えました（Luaの呼び出し回数: 32）");
    EXPECT_TRUE(predicate_past.budget.limit_hit);
}

TEST(EvaluateEventAutomations, TheHundredTwentyNinthActionIsRefused) {
    Json listed = Json::array();
    // 64 actions for each gimmick stay below the limit on what one gimmick may list, so this test
    // reaches the limit on actions carried out in the whole run: 64 + 64 = 128.
    for (int i = 0; i < 64; ++i) listed.push_back(json(R"({"type": "audio.play"})"));
    Evaluation e;
    e.document = document_of({gimmick("a", "custom.start", Json::object({{"actions", listed}})),
                              gimmick("b", "custom.start", Json::object({{"actions", listed}}))});
    auto full = e.run();
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->actions.size(), 128u);
    // c is last in id order, so its single action is the 129th. The message speaks of actions
    // carried out, unlike the one for listed actions above.
    e.document["automations"]["c"] = gimmick("c", "custom.start", json(R"({"actions": [{"type": "audio.play"}]})"));
    e.budget = {};
    EXPECT_EQ(e.run().error(), "ギミック「c」: ギミックの処理上限を超えました（実行する処理数（イベント発行を含む）: 128）");
}

}  // namespace
}  // namespace corvalen::automation

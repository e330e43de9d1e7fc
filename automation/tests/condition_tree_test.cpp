/*
 * Tests the life of a condition: check_condition_tree measures a tree and tells whether it needs
 * the Lua context, evaluate_condition turns it into true, false or a refusal, and resolve_path
 * follows the dotted paths used by conditions. Checking and evaluating both charge condition nodes
 * to a RunBudget, which the caller owns and may share between calls. Most cases are rows of JSON
 * text compared with an exact result or refusal text, so a changed message or a changed order of
 * checks shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation_fixture.h"
#include "corvalen/automation/condition_tree.h"

namespace corvalen::automation {
namespace {

using testing::json;

// `levels` nodes, each the `not` of the next, ending in an event leaf.
Json nested_not(int levels) {
    // The leaf is the first of the levels, so the loop starts at 1: nested_not(17) is 16 "not"
    // nodes around one leaf, which puts the leaf at depth 16 when the root is at depth 0.
    Json node = json(R"({"type": "event.match", "path": "type", "value": "custom.t"})");
    for (int i = 1; i < levels; ++i) node = Json::object({{"not", std::move(node)}});
    return node;
}

Json all_of_leaves(int leaves) {
    // The "all" node itself counts as well, so 127 leaves make a tree of 128 nodes.
    Json list = Json::array();
    for (int i = 0; i < leaves; ++i) list.push_back(json(R"({"type": "event.match", "path": "type"})"));
    return Json::object({{"all", std::move(list)}});
}

std::expected<bool, std::string> check(const Json& node, std::size_t* count = nullptr) {
    // A fresh budget for each call keeps the charge for the whole run out of the result, so a size
    // refusal comes from the tree alone. The node count is handed out even when the check fails.
    RunBudget budget;
    std::size_t nodes = 0;
    auto checked = check_condition_tree(node, 0, nodes, budget);
    if (count != nullptr) *count = nodes;
    return checked;
}

TEST(CheckConditionTree, SizeLimitsFromBothSides) {
    // Both limits share this text. Nesting ends at depth 16, so 17 levels pass and 18 do not; the
    // count ends at 128 nodes, so 127 leaves plus their "all" pass and 128 leaves do not.
    constexpr const char* kTooLarge = "条件の数または入れ子が上限を超えています";
    std::size_t count = 0;
    EXPECT_TRUE(check(nested_not(17), &count).has_value());
    EXPECT_EQ(count, 17u);
    EXPECT_EQ(check(nested_not(18)).error(), kTooLarge);
    EXPECT_TRUE(check(all_of_leaves(127), &count).has_value());
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(check(all_of_leaves(128)).error(), kTooLarge);
}

TEST(CheckConditionTree, WhichTreesNeedTheLuaContext) {
    struct Case {
        const char* node;
        bool needs_context;
        std::size_t nodes;
    };
    // A node that reads only the event needs no context. A comparison without a scope does, and so
    // does an unknown kind, which is not refused at this stage. One such leaf marks the whole
    // tree, as in the "any" row with its 3 nodes. When a node has both "all" and "any", "all" is
    // taken and the malformed "any" is not looked at, hence 2 nodes and no error.
    const Case cases[] = {
        {"null", false, 1},
        {R"({"all": []})", false, 1},
        {R"({"type": "event.match", "path": "x"})", false, 1},
        {R"({"type": "dice.result", "path": "x"})", false, 1},
        {R"({"type": "state.compare", "scope": "event", "key": "x"})", false, 1},
        {R"({"scope": "event", "key": "x"})", false, 1},
        {R"({"type": "state.compare", "key": "x"})", true, 1},
        {R"({"scope": "scene", "key": "x"})", true, 1},
        {R"({"type": "lua.predicate", "script_id": "p"})", true, 1},
        {R"({"type": "no.such.kind"})", true, 1},
        {R"({"not": null})", false, 2},
        {R"({"any": [{"type": "event.match"}, {"type": "participant.role"}]})", true, 3},
        {R"({"all": [{"type": "event.match"}], "any": {}})", false, 2},
    };
    for (const Case& c : cases) {
        std::size_t count = 0;
        auto checked = check(json(c.node), &count);
        ASSERT_TRUE(checked.has_value()) << c.node << ": " << checked.error();
        EXPECT_EQ(*checked, c.needs_context) << c.node;
        EXPECT_EQ(count, c.nodes) << c.node;
    }
    EXPECT_EQ(check(json(R"({"all": {}})")).error(), "条件のall/anyは配列です");
    EXPECT_EQ(check(json(R"({"any": 1})")).error(), "条件のall/anyは配列です");
}

TEST(CheckConditionTree, ChargesEveryNode) {
    RunBudget budget;
    // Two nodes below the limit: the "not" and its null child bring the total to 32768, and the
    // next node is refused.
    budget.condition_nodes = 32766;
    std::size_t nodes = 0;
    EXPECT_TRUE(check_condition_tree(json(R"({"not": null})"), 0, nodes, budget).has_value());
    // The counter for a single tree belongs to the caller and is reset here; the total in the
    // budget carries over to the second call.
    nodes = 0;
    EXPECT_EQ(check_condition_tree(json("null"), 0, nodes, budget).error(),
              "ギミックの処理上限を超えました（条件の確認数: 32768）");
    EXPECT_TRUE(budget.limit_hit);
}

// One small world shared by the evaluation tests. The acting participant is p1, a gm, while c1 is
// owned by p2, so a condition that leaves out the participant gives a different answer from one
// that names p2. Only "door" is permitted by the policy.
struct Fixture {
    Json context = json(R"({
        "document": {"objects": {"door": {"id": "door", "state": {"open": true}}}},
        "variables": {"session": {"hp": 2, "nothing": null}, "scene": {"mood": "calm"}},
        "characters": {"c1": {"id": "c1"}},
        "participants": {"p1": {"role": "gm"}, "p2": {"role": "pl"}},
        "condition_context": {"actor_id": "p1", "owners": {"c1": ["p2"]}}
    })");
    Json event = json(R"({"type": "dice.resolved", "payload": {"items": [10, 20, 30], "n": 2,
                           "result": {"total": 7}, "text": "a"}})");
    Json policy = json(R"({"objects": ["door"]})");
    Json document = json(R"({"lua_scripts": {
        "yes": {"source": "event.type() == 'dice.resolved'"},
        "secret": {"source": "true", "audience": {"scope": "gm"}}
    }})");

    std::expected<bool, std::string> eval(const Json& node, RunBudget& budget, std::size_t depth = 0) const {
        return evaluate_condition(node, context, event, policy, document, depth, budget);
    }
    // Evaluates with a budget of its own, so calls through this overload do not add up. Tests
    // about limits pass their own budget to the other overload.
    std::expected<bool, std::string> eval(std::string_view node) const {
        RunBudget budget;
        return eval(json(node), budget);
    }
};

TEST(EvaluateCondition, LeavesAndComparisons) {
    const Fixture f;
    struct Case {
        const char* node;
        bool value;
    };
    // Without an operator, equality also looks at the number type: 2 does not equal 2.0, although
    // "gte" compares them as numbers. Ordering a string, or a number against a string, gives false
    // and no error. An "op" or "scope" that is not a string falls back to equality or to the
    // session variables. The dice path starts inside payload.result and the event key inside
    // payload. Rows without "value" hold when what they find is true, so state.open passes and the
    // role "gm" does not.
    const Case cases[] = {
        {"null", true},
        {R"({"all": []})", true},
        {R"({"any": []})", false},
        {R"({"all": [{"type": "event.match", "path": "payload.n", "value": 2}], "any": []})", true},
        {R"({"type": "event.match", "path": "payload.n", "value": 2})", true},
        {R"({"type": "event.match", "path": "payload.n", "value": 2.0})", false},
        {R"({"type": "event.match", "path": "payload.n", "value": 2.0, "op": "gte"})", true},
        {R"({"type": "event.match", "path": "payload.n", "value": 2, "op": "ne"})", false},
        {R"({"type": "event.match", "path": "payload.n", "value": 1, "op": "gt"})", true},
        {R"({"type": "event.match", "path": "payload.n", "value": 3, "op": "lt"})", true},
        {R"({"type": "event.match", "path": "payload.n", "value": 2, "op": "lte"})", true},
        {R"({"type": "event.match", "path": "payload.text", "value": "a", "op": "gt"})", false},
        {R"({"type": "event.match", "path": "payload.n", "value": "1", "op": "gt"})", false},
        {R"({"type": "event.match", "path": "payload.items.+1", "value": 20})", true},
        {R"({"type": "event.match", "path": "payload.items", "value": [10, 20, 30]})", true},
        {R"({"type": "event.match", "path": "payload.n", "op": 5, "value": 2})", true},
        {R"({"not": {"type": "event.match", "path": "payload.n", "value": 2}})", false},
        {R"({"type": "dice.result", "path": "total", "value": 7})", true},
        {R"({"type": "object.state", "object_id": "door", "path": "state.open"})", true},
        {R"({"scope": "event", "key": "n", "value": 2})", true},
        {R"({"key": "hp", "value": 2})", true},
        {R"({"scope": 5, "key": "hp", "value": 2})", true},
        {R"({"scope": "scene", "key": "mood", "value": "calm"})", true},
        {R"({"type": "character.owner", "character_id": "c1", "participant_id": "p2"})", true},
        {R"({"type": "character.owner", "character_id": "c1"})", false},
        {R"({"type": "character.owner", "character_id": "c1", "value": false})", true},
        {R"({"type": "participant.role", "value": "gm"})", true},
        {R"({"type": "participant.role", "participant_id": "p2", "value": "pl"})", true},
        {R"({"type": "participant.role"})", false},
        {R"({"type": "lua.predicate", "script_id": "yes"})", true},
    };
    for (const Case& c : cases) {
        auto value = f.eval(c.node);
        // The assertion must come before the dereference, because reading the value of a result
        // that holds an error is undefined.
        ASSERT_TRUE(value.has_value()) << c.node << ": " << value.error();
        EXPECT_EQ(*value, c.value) << c.node;
    }
}

TEST(EvaluateCondition, Refusals) {
    const Fixture f;
    struct Case {
        std::string node;
        const char* error;
    };
    // The scope is checked before the key, so {"scope": "global"} gets the scope error although
    // its key is missing too. A variable that is null counts as undefined, like an absent one. A
    // null under "not" and a bare true in a list are refused for lacking a key, whereas a null as
    // the whole condition is true.
    const Case cases[] = {
        {R"({"type": "event.match", "path": "payload.n", "op": "between"})", "未対応条件演算子です"},
        {R"({"type": "no.such.kind"})", "未対応の条件種別です"},
        {R"({"not": null})", "条件keyが必要です"},
        {R"({"type": "event.match"})", "イベント条件のpathが必要です"},
        {R"({"type": "dice.result"})", "判定条件のpathが必要です"},
        {R"({"type": "object.state", "path": "x"})", "条件のObject IDが必要です"},
        {R"({"type": "object.state", "object_id": "box", "path": "x"})", "条件のObjectが許可範囲外です"},
        {R"({"type": "object.state", "object_id": "door"})", "条件のpathが必要です"},
        {R"({"type": "character.owner"})", "条件のCharacter IDが必要です"},
        {R"({"type": "character.owner", "character_id": "c9"})", "条件のCharacterを参照できません"},
        {R"({"type": "character.owner", "character_id": "c1", "participant_id": "p9"})", "条件の参加者がありません"},
        {R"({"type": "participant.role", "participant_id": "p9"})", "条件の参加者がありません"},
        {R"({"key": "nothing"})", "条件の状態変数が未定義です"},
        {R"({"key": "missing"})", "条件の状態変数が未定義です"},
        {R"({"scope": "global", "key": "hp"})", "条件scopeが不正です"},
        {R"({"scope": "global"})", "条件scopeが不正です"},
        {R"({"scope": "scene"})", "条件keyが必要です"},
        {R"({"scope": "event"})", "条件keyが必要です"},
        {R"({"type": "lua.predicate"})", "predicateのscript_idが必要です"},
        {R"({"type": "lua.predicate", "script_id": "none"})", "predicateがありません"},
        {R"({"type": "event.match", "path": "payload.items.-1"})", "配列indexが不正です"},
        {R"({"type": "event.match", "path": "payload.missing"})", "条件の参照が未定義または閲覧範囲外です"},
        {R"({"all": [true, {"type": "event.match"}]})", "条件keyが必要です"},
    };
    for (const Case& c : cases) {
        auto value = f.eval(c.node);
        ASSERT_FALSE(value.has_value()) << c.node;
        EXPECT_EQ(value.error(), c.error) << c.node;
    }
    // A copy is changed because f is const. With another event type, the dice condition is refused
    // even though payload.result is still there.
    Fixture other = f;
    other.event["type"] = "custom.x";
    EXPECT_EQ(other.eval(R"({"type": "dice.result", "path": "total"})").error(), "判定結果がないイベントです");
}

TEST(EvaluateCondition, DepthAndShortCircuit) {
    const Fixture f;
    RunBudget budget;
    // The starting depth is passed in directly, which tests the limit without building a deep
    // tree: 16 is the last depth allowed.
    EXPECT_TRUE(f.eval(json("null"), budget, 16).has_value());
    EXPECT_EQ(f.eval(json("null"), budget, 17).error(), "条件の入れ子が深すぎます");
    // The first false of an all ends it; the failing leaf after it is never reached.
    RunBudget counted;
    auto value = f.eval(json(R"({"all": [{"type": "event.match", "path": "payload.n", "value": 0}, {"type": "x"}]})"),
                        counted);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_FALSE(*value);
    // The "all" node and its first leaf make 2; a third would mean that the second leaf had been
    // visited.
    EXPECT_EQ(counted.condition_nodes, 2u);
}

TEST(EvaluateCondition, PredicatesChargeALuaCallAndKeepRestrictedEventsPrivate) {
    Fixture f;
    RunBudget budget;
    // One call is left: the first predicate brings the count to 32, and the second is refused
    // before it can run.
    budget.lua_calls = 31;
    EXPECT_TRUE(f.eval(json(R"({"type": "lua.predicate", "script_id": "yes"})"), budget).has_value());
    EXPECT_EQ(budget.lua_calls, 32u);
    EXPECT_EQ(f.eval(json(R"({"type": "lua.predicate", "script_id": "yes"})"), budget).error(),
              "ギミックの処理上限を超えました（Luaの呼び出し回数: 32）");

    f.event["audience"] = json(R"({"scope": "gm"})");
    // The script "yes" declares no audience, so it may not see an event meant for the gm, while
    // "secret" has the same audience as the event and may.
    EXPECT_EQ(f.eval(R"({"type": "lua.predicate", "script_id": "yes"})").error(),
              "非公開イベントをpredicateへ渡す権限がありません");
    // Comparing the whole result with true also fails when it holds an error, so no separate check
    // is needed.
    EXPECT_EQ(f.eval(R"({"type": "lua.predicate", "script_id": "secret"})"), true);
}

TEST(ResolvePath, SegmentsIndicesAndLimits) {
    const Json value = json(R"({"a": {"b": [{"c": 1}, null]}, "": {"x": 2}})");
    std::string sixteen = "a";
    for (int i = 1; i < 16; ++i) sixteen += ".a";
    Json deep = 1;
    // Wraps the number 1 in 16 objects, one for each segment of the longest path allowed.
    for (int i = 0; i < 16; ++i) deep = Json::object({{"a", std::move(deep)}});
    struct Case {
        std::string path;
        const char* result;  // compact JSON, or the refusal
        bool refused;
    };
    // An index may have a plus sign or leading zeros, but a minus sign, an empty segment, trailing
    // letters or an overflowing number make it invalid. An index past the end is a missing
    // reference instead. In an object an empty segment is an ordinary key, so ".x" finds 2. A path
    // of 256 characters is looked up and not found; one of 257 is refused for its length.
    const Case cases[] = {
        {"a.b.0.c", "1", false},
        {"a.b.+0.c", "1", false},
        {"a.b.00", R"({"c":1})", false},
        {"a.b.1", "null", false},
        {".x", "2", false},
        {sixteen, "1", false},
        {sixteen + ".a", "条件の参照が深すぎます", true},
        {"", "条件の参照pathが不正です", true},
        {std::string(256, 'a'), "条件の参照が未定義または閲覧範囲外です", true},
        {std::string(257, 'a'), "条件の参照pathが不正です", true},
        {"a.b.-1", "配列indexが不正です", true},
        {"a.b.+", "配列indexが不正です", true},
        {"a.b.-", "配列indexが不正です", true},
        {"a.b.", "配列indexが不正です", true},
        {"a.b.1x", "配列indexが不正です", true},
        {"a.b.99999999999999999999999", "配列indexが不正です", true},
        {"a.b.2", "条件の参照が未定義または閲覧範囲外です", true},
        {"a.b.1.c", "条件の参照が未定義または閲覧範囲外です", true},
        {"a.c", "条件の参照が未定義または閲覧範囲外です", true},
    };
    for (const Case& c : cases) {
        // The path with 17 segments is tried on the shallow value, where its second segment is
        // already missing. It still gets the depth refusal, so the segments are counted before a
        // missing one is reported.
        auto found = resolve_path(c.path == sixteen ? deep : value, c.path);
        if (c.refused) {
            ASSERT_FALSE(found.has_value()) << c.path;
            EXPECT_EQ(found.error(), c.result) << c.path;
        } else {
            ASSERT_TRUE(found.has_value()) << c.path << ": " << found.error();
            EXPECT_EQ(to_compact_json(*found), c.result) << c.path;
        }
    }
}

}  // namespace
}  // namespace corvalen::automation

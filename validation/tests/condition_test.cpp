/*
 * Checks the validator for condition trees against one fixed document and one fixed set of granted
 * objects. The validator adds to a node counter that its caller owns, so each tree is started from
 * depth 0 with a fresh counter. A table covers the rules for single nodes, and generated trees
 * then test the limits on depth and on the number of nodes.
 */
#include "corvalen/validation/condition.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;

// Of these objects only door can be referred to, because gone is present but null. The script
// named empty is null in the same way and counts as missing.
const char* const kDocument = R"({"objects": {"door": {"id": "door"}, "gone": null},
                                  "lua_scripts": {"check": {"source": ""}, "empty": null}})";
// The number 1 is an entry that can match no id and must not disturb the search. lamp is granted
// here but absent from the document, so a grant alone is not enough.
const char* const kCapabilities = R"({"objects": [1, "door", "gone", "lamp"]})";

std::string condition_message(const Json& condition, std::size_t* count = nullptr) {
    std::size_t node_count = 0;
    auto result = validate_condition(condition, J(kDocument), J(kCapabilities), 0, node_count);
    if (count != nullptr) *count = node_count;
    return testing::message_of(result);
}

TEST(ValidateCondition, Cases) {
    // An op, scope or type that is not a string is ignored, so type 4 with a key is judged as a
    // plain key condition. The operator is checked before the type, and an object reference before
    // its path. When all is present, any is not looked at, and any likewise hides not, which is
    // why their value 3 passes.
    const JsonCase cases[] = {
        {R"(null)", ""},
        {R"({})", "条件keyが必要です"},
        {R"({"key": "hp"})", ""},
        {R"([])", "条件は辞書です"},
        {R"("x")", "条件は辞書です"},
        {R"({"key": "hp", "op": "ge"})", "未対応の条件演算子です"},
        {R"({"key": "hp", "op": 5})", ""},
        {R"({"op": "ge", "type": "nothing"})", "未対応の条件演算子です"},
        {R"({"key": "hp", "op": "lte", "type": "state.compare", "scope": "scene"})", ""},
        {R"({"key": "hp", "scope": "world"})", "条件scopeが不正です"},
        {R"({"key": "hp", "scope": 3})", ""},
        {R"({"type": "nothing"})", "未対応の条件種別です"},
        {R"({"type": 4, "key": "k"})", ""},
        {R"({"type": "event.match"})", "条件のpathが必要です"},
        {R"({"type": "dice.result", "path": "total"})", ""},
        {R"({"type": "object.state", "path": "open"})", "条件のObject IDが必要です"},
        {R"({"type": "object.state", "object_id": "door", "path": "open"})", ""},
        {R"({"type": "object.state", "object_id": "door"})", "条件のpathが必要です"},
        // Not in the document (lamp), null there (gone), or not granted.
        {R"({"type": "object.state", "object_id": "lamp"})", "条件のObject参照が存在しないか許可されていません"},
        {R"({"type": "object.state", "object_id": "gone", "path": "p"})",
         "条件のObject参照が存在しないか許可されていません"},
        {R"({"type": "lua.predicate"})", "predicateのscript_idが必要です"},
        {R"({"type": "lua.predicate", "script_id": "check"})", ""},
        {R"({"type": "lua.predicate", "script_id": "empty"})", "predicateがありません"},
        {R"({"type": "lua.predicate", "script_id": "other"})", "predicateがありません"},
        {R"({"type": "character.owner"})", "条件のCharacter IDが必要です"},
        {R"({"type": "character.owner", "character_id": "c"})", ""},
        {R"({"type": "character.owner", "character_id": "c", "value": false})", ""},
        {R"({"type": "character.owner", "character_id": "c", "value": null})", "所有者条件はbooleanです"},
        {R"({"type": "participant.role", "value": "spectator"})", ""},
        {R"({"type": "participant.role", "value": "GM"})", "条件の役割が不正です"},
        {R"({"type": "participant.role"})", "条件の役割が不正です"},
        {R"({"all": {}})", "条件のall/anyは配列です"},
        {R"({"any": null})", "条件のall/anyは配列です"},
        {R"({"all": []})", ""},
        {R"({"all": [{"key": "a"}, {}]})", "条件keyが必要です"},
        {R"({"all": [{"key": "a"}], "any": 3})", ""},
        {R"({"any": [null, {"key": "a"}], "not": 3})", ""},
        {R"({"not": null})", ""},
        {R"({"not": {"not": {}}})", "条件keyが必要です"},
        {R"({"not": 5})", "条件は辞書です"},
    };
    for (const auto& c : cases) EXPECT_EQ(condition_message(J(c.input)), c.message) << c.input;
}

TEST(ValidateCondition, CountsNodesButNotNulls) {
    // Starting at 99 shows that the helper really writes the count, since 0 is expected next.
    std::size_t count = 99;
    EXPECT_EQ(condition_message(J("null"), &count), "");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(condition_message(J(R"({"all": [null, {"key": "a"}, {"not": {"key": "b"}}]})"), &count), "");
    // The four nodes are the all node, key a, the not node and key b; the null entry is not
    // counted.
    EXPECT_EQ(count, 4u);
}

// Wraps a leaf from the inside out, so the leaf ends up at a depth equal to levels.
Json nested_nots(std::size_t levels) {
    Json node = J(R"({"key": "k"})");
    for (std::size_t i = 0; i < levels; ++i) {
        Json outer = Json::object();
        outer["not"] = std::move(node);
        node = std::move(outer);
    }
    return node;
}

Json all_of_leaves(std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(J(R"({"key": "k"})"));
    Json node = Json::object();
    node["all"] = std::move(list);
    return node;
}

TEST(ValidateCondition, DepthAndCountLimits) {
    constexpr const char* kLimit = "条件の数または入れ子が上限を超えています";
    // With 16 levels the tree has just 17 nodes, far below the count limit, so depth alone decides
    // between 16 and 17.
    EXPECT_EQ(condition_message(nested_nots(16)), "");
    EXPECT_EQ(condition_message(nested_nots(17)), kLimit);
    // The all node counts as well: 127 leaves make 128 nodes and pass, 128 leaves make 129 and
    // fail.
    EXPECT_EQ(condition_message(all_of_leaves(127)), "");
    EXPECT_EQ(condition_message(all_of_leaves(128)), kLimit);
}

}  // namespace
}  // namespace corvalen::validation

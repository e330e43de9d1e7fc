#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/scene_library_references.h"
#include "../json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

std::string joined(const IdSet& set) {
    std::string out;
    for (const std::string& item : set) {
        if (!out.empty()) out += '|';
        out += '<' + item + '>';
    }
    return out;
}

TEST(LuaLongBracket, OpenersAndTheirClosers) {
    struct Case {
        const char* text;
        std::size_t length;
        const char* closer;
    };
    const Case found[] = {{"[[x", 2, "]]"}, {"[=[", 3, "]=]"}, {"[==[abc]==]", 4, "]==]"}};
    for (const Case& c : found) {
        auto bracket = parse_long_bracket_open(c.text);
        ASSERT_TRUE(bracket.has_value()) << c.text;
        EXPECT_EQ(bracket->opener_length, c.length) << c.text;
        EXPECT_EQ(bracket->closer, c.closer) << c.text;
    }
    for (const char* text : {"", "x[[", "[", "[=", "[=x[", "[1]", "=[["}) {
        EXPECT_FALSE(parse_long_bracket_open(text).has_value()) << text;
    }
}

TEST(LuaStringLiterals, ScannerTable) {
    struct Case {
        const char* source;
        const char* literals;
    };
    const Case cases[] = {
        // A literal counts once; the same text inside a comment not at all.
        {"emit('h1') -- emit('h2')\nemit(\"h1\")", "<h1>"},
        // A block comment hides literals and line feeds up to its closer.
        {"--[[ 'a'\n 'b' ]] x = 'c'", "<c>"},
        {"--[==[ 'a' ]] 'b' ]==] 'c'", "<c>"},
        // An unclosed block comment hides the rest.
        {"'a' --[[ 'b'", "<a>"},
        // A line comment ends at the line feed.
        {"-- 'a'\n'b'", "<b>"},
        // A level-1 long literal is closed by "]=]" only; "]]" is content.
        {"x = [=[one]]two]=] 'after'", "<after>|<one]]two>"},
        {"x = [[a\nb]]", "<a\nb>"},
        // A "[" without an opener is an ordinary character.
        {"t[1] = t['k']", "<k>"},
        // An unclosed long bracket is no literal; the "[" is ordinary.
        {"x = [[never 'q'", "<q>"},
        // Escaped quotes do not end a literal; the backslash stays.
        {R"(s = 'it\'s' .. "a\"b")", R"(<a\"b>|<it\'s>)"},
        {R"(s = 'a\\' .. 'b')", R"(<a\\>|<b>)"},
        // An unterminated quote ends the scan.
        {"'a' 'b 'c'", "<a>|<b >"},
        {"'a' \"unterminated", "<a>"},
        // The empty literal is a literal.
        {"x = ''", "<>"},
        // Non-ASCII text is carried whole.
        {"'シーン' -- 'コメント'", "<シーン>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(lua_string_literals(c.source)), c.literals) << c.source;
    }
}

TEST(LuaStringLiterals, RewriteTable) {
    const TextMap map = {{"old", "new"}, {"custom.x", "custom.s.x"}, {"", "filled"}};
    struct Case {
        const char* source;
        const char* rewritten;
    };
    const Case cases[] = {
        {"emit('old') -- 'old'\n", "emit('new') -- 'old'\n"},
        {R"(emit("old", [==[old]==]))", R"(emit("new", [==[new]==]))"},
        // Only whole contents are replaced.
        {"x = 'old_id' .. 'bold'", "x = 'old_id' .. 'bold'"},
        {"old = 'custom.x'", "old = 'custom.s.x'"},
        {"x = ''", "x = 'filled'"},
        // The unterminated rest is copied untouched.
        {"'old' 'old", "'new' 'old"},
        {"--[[ 'old' ]] 'old'", "--[[ 'old' ]] 'new'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewrite_lua_string_literals(c.source, map), c.rewritten) << c.source;
    }
}

TEST(LuaStringLiterals, RewriteWithAnEmptyMapIsByteIdentical) {
    const std::vector<std::string> sources = {
        "", "local a = 'x' -- c\n", "--[==[ block ]==] [[long]] \"q\\\"\" 'unterminated",
        "t[ [=[k]=] ] = 1\r\n-- end", std::string("'\xff\xfe' \x80", 7),
    };
    for (const std::string& source : sources) {
        EXPECT_EQ(rewrite_lua_string_literals(source, {}), source);
    }
}

TEST(IsReferenceKey, Table) {
    struct Case {
        const char* name;
        bool reference;
    };
    const Case cases[] = {
        {"id", true},
        {"scene_id", true},
        {"parent_id", true},
        {"_id", true},
        {"participant_ids", true},
        {"_ids", true},
        {"object_overrides", true},
        {"characters", true},
        {"scenes", true},
        {"cutins", true},
        {"objects", true},
        {"scripts", true},
        {"asset_id", false},
        {"asset_ids", false},
        {"base_color_asset_id", false},
        {"_asset_id", false},
        {"ids", false},
        {"identifier", false},
        {"name", false},
        {"scene", false},
        {"d", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_reference_key(c.name), c.reference) << c.name;
}

TEST(IndexAuthoringIds, CollectionsAndDuplicates) {
    auto index = index_authoring_ids(json(R"({
        "objects": {"o": {}}, "scene_presets": {"s": {}}, "automations": {"a": {}},
        "lua_scripts": {"l": {}}, "character_templates": {"c": {}}, "handouts": {"h": {}},
        "cutins": {"k": {}}, "asset_refs": {"x": {}}, "model_lod_sets": {"y": []}
    })"));
    ASSERT_TRUE(index.has_value());
    std::string listed;
    for (const auto& [id, collection] : *index) listed += id + "=" + std::string(collection) + " ";
    EXPECT_EQ(listed, "a=automations c=character_templates h=handouts k=cutins l=lua_scripts o=objects s=scene_presets ");

    EXPECT_TRUE(index_authoring_ids(json(R"({"objects": [], "handouts": "x"})")).value().empty());
    const DomainError ambiguous{"ambiguous_reference", "制作情報のIDが重複しているためシーンを複製できません"};
    for (const char* text : {R"({"objects": {"x": {}}, "automations": {"x": {}}})",
                             R"({"scene_presets": {"x": {}}, "handouts": {"x": {}}})"}) {
        auto failed = index_authoring_ids(json(text));
        ASSERT_FALSE(failed.has_value()) << text;
        EXPECT_EQ(failed.error(), ambiguous);
    }
}

TEST(CollectReferences, Table) {
    const IdSet known = {"o1", "o2", "s1", "a1", "l1"};
    struct Case {
        const char* value;
        const char* found;
    };
    const Case cases[] = {
        // `name` is never walked, even when it holds a known id.
        {R"({"object_id": "o1", "name": "o2"})", "<o1>"},
        {R"({"title": "o1", "body": "o1", "text": "o1", "source": "o1", "profile": "o1", "secret_profile": "o1"})",
         ""},
        // `parent_id` is never a reference here; `id` is not walked.
        {R"({"parent_id": "o1", "id": "o2"})", ""},
        // The keys of an object in a reference position are references.
        {R"({"object_overrides": {"o1": {"visible": false}, "zz": {}, "o2": null}})", "<o1>|<o2>"},
        // Lists under "_ids" members, and the collection names.
        {R"({"target_ids": ["o1", "nope", 3], "scenes": ["s1"]})", "<o1>|<s1>"},
        // Strings outside a reference position add nothing.
        {R"({"label": "o1", "list": ["o2"]})", ""},
        // Asset members are not references.
        {R"({"asset_id": "o1", "base_color_asset_id": "o2"})", ""},
        // "event.match" with an id path: `value` is a reference.
        {R"({"type": "event.match", "path": "object_id", "value": "o1"})", "<o1>"},
        {R"({"type": "event.match", "path": "payload.target_ids", "value": ["o1", "o2"]})", "<o1>|<o2>"},
        {R"({"type": "event.match", "path": "name", "value": "o1"})", ""},
        {R"({"type": "event.match", "path": "_id", "value": "s1"})", "<s1>"},
        // Nested deep inside actions.
        {R"({"actions": [{"type": "x", "then": [{"script_id": "l1"}]}], "automation_id": "a1"})", "<a1>|<l1>"},
    };
    for (const Case& c : cases) {
        IdSet found;
        collect_references(json(c.value), known, found);
        EXPECT_EQ(joined(found), c.found) << c.value;
    }
}

TEST(CollectCustomEventTypes, FindsNestedCustomTypesOnly) {
    IdSet found;
    collect_custom_event_types(json(R"({"actions": [{"type": "event.emit", "event": {"type": "custom.open"}},
        {"type": "timeline.start", "steps": [{"actions": [{"type": "custom."}]}]}, {"type": "customx"},
        {"kind": "custom.not_a_type"}]})"),
                               found);
    EXPECT_EQ(joined(found), "<custom.>|<custom.open>");
}

TEST(IsDynamicLuaAutomation, NeedsAScriptAndTheEmitCapability) {
    const IdSet none;
    AuthoringIdIndex index = {{"script", "lua_scripts"}, {"door", "objects"}};
    struct Case {
        const char* automation;
        bool dynamic;
    };
    const Case cases[] = {
        {R"({"script_id": "script", "capabilities": {"actions": ["event.emit"]}})", true},
        {R"({"condition": {"type": "lua.predicate", "script_id": "script"}, "capabilities": {"actions": ["x", "event.emit"]}})",
         true},
        {R"({"script_id": "script", "capabilities": {"actions": ["object.set_visibility"]}})", false},
        {R"({"target_id": "door", "capabilities": {"actions": ["event.emit"]}})", false},
        {R"({"script_id": "script", "capabilities": {"actions": "event.emit"}})", false},
        {R"({"script_id": "script"})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_dynamic_lua_automation(json(c.automation), index), c.dynamic) << c.automation;
}

TEST(CollectSnapshotAssetIds, Table) {
    IdSet found;
    collect_snapshot_asset_ids(json(R"J({
        "asset_refs": {"skipped": {"asset_id": "skipped2"}},
        "components": {"model": {"asset_id": "model1", "base_color_asset_id": "tex1", "empty_asset_id": ""}},
        "sound": {"asset": "snd1", "asset_ref": "ref1"},
        "pack": {"dependency_asset_ids": ["dep1", 4, "dep2"], "assets": ["a1"], "asset_ids": []},
        "body": "![pic](asset://img%201) ![web](https://x/y.png)",
        "list": [{"nested": {"asset_id": "deep"}}]
    })J"),
                               found);
    EXPECT_EQ(joined(found), "<a1>|<deep>|<dep1>|<dep2>|<img 1>|<model1>|<ref1>|<snd1>|<tex1>");
}

TEST(DisableAutomation, KeepsEverythingElse) {
    const Json automation = json(R"({"id": "a", "title": "扉", "name": "n", "condition": {"all": []},
        "script_id": "l", "trigger": {"type": "area.entered", "object_id": "o"}, "scene_id": "old",
        "enabled": true, "actions": [{"type": "x"}], "capabilities": {"actions": ["x"], "objects": ["o"], "extra": 1},
        "custom": [1, 2]})");
    const Json before = automation;
    EXPECT_EQ(compact(disable_automation(automation, "s")),
              R"({"actions":[],"capabilities":{"actions":[],"objects":[]},"custom":[1,2],"enabled":false,"id":"a",)"
              R"("name":"n","scene_id":"s","title":"扉","trigger":{"type":"manual.triggered"}})");
    EXPECT_EQ(compact(automation), compact(before));
    EXPECT_EQ(compact(automation_warning("c", "m", "a")), R"({"automation_id":"a","code":"c","message":"m"})");
}

TEST(AutomationLabel, FallsBackFromTitleToNameToId) {
    EXPECT_EQ(automation_label(json(R"({"title": "T", "name": "N"})"), "id"), "T");
    EXPECT_EQ(automation_label(json(R"({"title": 3, "name": "N"})"), "id"), "N");
    EXPECT_EQ(automation_label(json(R"({"title": null, "name": []})"), "id"), "id");
}

TEST(RewriteIds, ReferencePositionsOnly) {
    const TextMap map = {{"o1", "n1"}, {"o2", "n2"}, {"s1", "t1"}};
    Json value = json(R"({
        "id": "o1", "name": "o1", "title": "o2", "label": "o1",
        "target_object_id": "o1", "object_ids": ["o1", "x", "o2"], "parent_id": "o2",
        "object_overrides": {"o1": {"visible": true}, "keep": {}},
        "asset_id": "o1",
        "conditions": [
            {"type": "event.match", "path": "scene_id", "value": "s1"},
            {"type": "event.match", "path": "target_ids", "value": ["o1", "o2"]},
            {"type": "event.match", "path": "name", "value": "o1"},
            {"type": "event.match", "path": "object_id"}
        ],
        "source": "emit('o1') -- 'o2'"
    })");
    rewrite_ids(value, map, InReference::No);
    EXPECT_EQ(compact(value),
              R"({"asset_id":"o1","conditions":[{"path":"scene_id","type":"event.match","value":"t1"},)"
              R"({"path":"target_ids","type":"event.match","value":["n1","n2"]},)"
              R"({"path":"name","type":"event.match","value":"o1"},)"
              R"({"path":"object_id","type":"event.match","value":null}],)"
              R"("id":"n1","label":"o1","name":"o1","object_ids":["n1","x","n2"],)"
              R"("object_overrides":{"keep":{},"n1":{"visible":true}},"parent_id":"n2",)"
              R"("source":"emit('n1') -- 'o2'","target_object_id":"n1","title":"o2"})");
}

TEST(SceneScopedNames, EventsAndSessionKeys) {
    Json value = json(R"({
        "a": {"type": "state.set", "key": "hp"},
        "b": {"type": "state.increment", "key": "hp", "scope": "session"},
        "c": {"type": "state.set", "key": "hp", "scope": "scene"},
        "d": {"type": "state.compare", "key": "gold", "scope": 4},
        "e": {"type": "custom.open"},
        "f": {"source": "emit('custom.open'); get('hp') -- 'custom.open'"}
    })");
    IdSet keys;
    collect_session_state_keys(value, keys);
    EXPECT_EQ(joined(keys), "<gold>|<hp>");
    rewrite_scene_scoped_names(value, {{"custom.open", "custom.S.open"}}, {{"hp", "K1"}, {"gold", "K2"}});
    EXPECT_EQ(compact(value),
              R"({"a":{"key":"K1","type":"state.set"},"b":{"key":"K1","scope":"session","type":"state.increment"},)"
              R"("c":{"key":"hp","scope":"scene","type":"state.set"},"d":{"key":"K2","scope":4,"type":"state.compare"},)"
              R"("e":{"type":"custom.S.open"},"f":{"source":"emit('custom.S.open'); get('K1') -- 'custom.open'"}})");
}

TEST(NestedIds, IdsAtAnyDepthAndMapKeys) {
    IdSet ids;
    collect_nested_ids(json(R"({"x": {"id": "a", "list": [{"id": "b"}, {"id": 3}]}, "id": "c"})"), ids);
    extend_with_map_keys(json(R"({"k1": 1, "k2": 2})"), ids);
    extend_with_map_keys(json(R"(["not", "an", "object"])"), ids);
    EXPECT_EQ(joined(ids), "<a>|<b>|<c>|<k1>|<k2>");
}

}  // namespace
}  // namespace corvalen::domain

/*
 * Runs character commands on a small session held as one JSON value and checks the answer, the
 * stored record and the traces left in messages, revisions, leases and run-time records. The
 * commands go through the fixture's apply(), which looks up the acting participant and lets
 * apply_character_command change the state in place, so later steps of a test see what earlier
 * ones did. A derived fixture adds an object tree whose body carries the character c1. Some tests
 * call release_character_body directly, without a command around it.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/lookup.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

// GoogleTest builds a new fixture for each test, so a test starts from this state whatever the
// others did to theirs.
class CharacterCommands : public ::testing::Test {
protected:
    // A character's owner is an identity_id: c1 belongs to u1, so p1 owns it and p2 is a player
    // without rights to it. The value of hp is the float 12.0, which the log texts print as 12.
    // entity_revisions starts empty, so the first change of c1 gives it revision 1.
    Json state = json(R"({
        "status": "open", "state_epoch": 2, "messages": [], "audit": [], "leases": {},
        "entity_revisions": {}, "runtime_objects": {}, "runtime_spawned": {},
        "channels": {"main": {"id": "main", "audience": {"scope": "all"}}},
        "participants": {
            "g": {"id": "g", "identity_id": "ug", "role": "gm"},
            "p1": {"id": "p1", "identity_id": "u1", "role": "pl"},
            "p2": {"id": "p2", "identity_id": "u2", "role": "pl"},
            "s": {"id": "s", "identity_id": "us", "role": "spectator"}
        },
        "document": {"objects": {}, "scene_presets": {}},
        "characters": {"c1": {"id": "c1", "owner": "u1", "name": "Aki", "kind": "pc", "listed": true,
            "private_fields": [], "secret_profile": "", "profile": "", "palette": [], "parameters": [],
            "statuses": [{"id": "hp", "name": "HP", "value": 12.0, "private": false}],
            "avatar_placement": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1]}}}
    })");

    // The actor is copied out before the call, since the command changes the state it came from.
    // An unknown who would add a null participant through operator[], so who has to be one of the
    // keys above.
    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const Json& payload) {
        const Json actor = state["participants"][who];
        return apply_character_command(state, actor, type, payload, kNow);
    }
    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const char* payload) {
        return apply(who, type, json(payload));
    }
    // Needs a result that holds a value. The reference points into state and shows what later
    // commands do to the record.
    const Json& created(const std::expected<Json, DomainError>& result) {
        return state["characters"][result->at("character_id").get<std::string>()];
    }
};

TEST_F(CharacterCommands, RefusalsInCheckOrder) {
    struct Case {
        const char* who;
        const char* type;
        const char* payload;
        DomainError error;
    };
    // The cases fix the order of the checks. A spectator is refused before the payload is judged,
    // so a name of 5 or an absent character_id goes unremarked. p2 is refused for c1 although its
    // changes are empty. With color and zzz sent together the answer is the one for color, so that
    // check comes before the one for unknown members.
    const Case cases[] = {
        {"s", "character.create", R"({"name": 5})", {"not_authorized", "観戦者は状態変更できません"}},
        {"s", "character.delete", R"({})", {"not_authorized", "観戦者は状態変更できません"}},
        {"g", "character.nope", R"({})", {"unknown_command", "未対応コマンド: character.nope"}},
        {"p1", "character.update", R"({"changes": {}})", {"invalid_command", "character_idが必要です"}},
        {"p1", "character.update", R"({"character_id": "zz", "changes": {}})",
         {"not_found", "キャラクターがありません"}},
        {"p2", "character.update", R"({"character_id": "c1", "changes": {}})",
         {"not_authorized", "このキャラクターを操作できません"}},
        {"p2", "character.duplicate", R"({"character_id": "c1"})",
         {"not_authorized", "このキャラクターを操作できません"}},
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"color": "red", "zzz": 1}})",
         {"invalid_character", "表示色・担当者・編集可能項目の指定には対応していません"}},
        {"p1", "character.update", R"({"character_id": "c1"})", {"invalid_command", "changesが必要です"}},
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"audience": {"scope": "all"}}})",
         {"invalid_field", "変更できない項目です"}},
        // The first refused member in byte order decides.
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"zzz": 1, "id": "x", "name": "n"}})",
         {"invalid_field", "変更できない項目です"}},
        {"p1", "character.create", R"({"audience": {"scope": "gm"}})",
         {"not_authorized", "作成者が閲覧できる公開範囲にしてください"}},
        {"p1", "character.create", R"({"audience": {"scope": "nobody"}})", {"invalid_audience", "不正な公開範囲"}},
        {"p1", "character.create", R"({"listed": null})",
         {"invalid_character", "HUDの表示状態はtrue/falseで指定してください"}},
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"listed": null}})",
         {"invalid_character", "HUDの表示状態はtrue/falseで指定してください"}},
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"stowed": null}})",
         {"invalid_character", "仕舞う状態はtrue/falseで指定してください"}},
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"hud_status_ids": null}})",
         {"invalid_character", "HUDの項目はステータスIDの配列で指定してください"}},
        {"p1", "character.update", R"({"character_id": "c1", "changes": {"private_fields": null}})",
         {"invalid_character", "非公開項目は項目名の配列にしてください"}},
        {"p1", "character.create", R"({"hud_status_ids": ["hp"]})",
         {"invalid_character", "HUDには既存のステータスを選んでください"}},
        {"p1", "character.create", R"({"avatar_set_id": "set1"})",
         {"server_required", "アバターセットをサーバーで確認してください"}},
    };
    for (const auto& c : cases) {
        // A refusal must leave the state as it was. The cases also depend on it, as they all run
        // on the same state one after another.
        const Json before = state;
        auto result = apply(c.who, c.type, c.payload);
        ASSERT_FALSE(result.has_value()) << c.type << " " << c.payload;
        EXPECT_EQ(result.error(), c.error) << c.type << " " << c.payload;
        EXPECT_EQ(state, before) << c.type << " " << c.payload;
    }
}

TEST_F(CharacterCommands, CreateBuildsTheRecordFromItsInput) {
    struct Case {
        const char* payload;
        const char* expected;  // the stored record without its id
    };
    // The second input shows what is filled in: its own id is ignored, the empty name is kept, and
    // the status without an id gets field_statuses_0 from its place in the list and private false.
    // In the third, the owner audience is not stored but turned into listed false and name among
    // the private fields.
    const Case cases[] = {
        // `character` wins even when null; an input that is no object copies nothing.
        {R"({"character": null, "name": "Flat"})",
         R"({"kind":"pc","listed":true,"name":"新しいキャラクター","owner":"u1","palette":[],"parameters":[],)"
         R"("private_fields":[],"profile":"","secret_profile":"","statuses":[]})"},
        {R"({"id": "mine", "name": "", "kind": "npc", "statuses": [{"name": "HP", "value": 3}]})",
         R"({"kind":"npc","listed":true,"name":"","owner":"u1","palette":[],"parameters":[],)"
         R"("private_fields":[],"profile":"","secret_profile":"",)"
         R"("statuses":[{"id":"field_statuses_0","name":"HP","private":false,"value":3}]})"},
        {R"({"character": {"name": "Owned", "audience": {"scope": "owner"}}})",
         R"({"kind":"pc","listed":false,"name":"Owned","owner":"u1","palette":[],"parameters":[],)"
         R"("private_fields":["name"],"profile":"","secret_profile":"","statuses":[]})"},
    };
    for (const auto& c : cases) {
        auto result = apply("p1", "character.create", c.payload);
        ASSERT_TRUE(result.has_value()) << c.payload << " " << result.error().message;
        // A copy, so that erasing the id, which the table cannot know, does not touch the stored
        // record.
        Json record = created(result);
        const std::string id = result->at("character_id").get<std::string>();
        EXPECT_EQ(record["id"], id);
        // The prefix has 10 characters and 32 follow it, which makes 42.
        EXPECT_TRUE(id.starts_with("character_") && id.size() == 42) << id;
        EXPECT_EQ(state["entity_revisions"]["character:" + id], 1u);
        record.erase("id");
        EXPECT_EQ(compact(record), c.expected) << c.payload;
    }
}

TEST_F(CharacterCommands, ACreatedCharactersStatusChangesByName) {
    auto created = apply("p1", "character.create", R"({"name": "Rin", "statuses": [{"name": "HP", "value": 12}]})");
    ASSERT_TRUE(created) << created.error().message;
    const std::string id = created->at("character_id").get<std::string>();
    // The stored status has a generated id, yet it can be named by HP here. Mode add gives 12 + -3
    // = 9: the answer carries it as the float 9.0 and echoes HP, while the message prints 9 and
    // the difference.
    auto changed = apply("p1", "character.status", Json{{"character_id", id}, {"status_id", "HP"}, {"value", -3},
                                                        {"mode", "add"}});
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(compact(*changed), R"({"character_id":")" + id + R"(","status_id":"HP","value":9.0})");
    ASSERT_EQ(state["messages"].size(), 1u);
    EXPECT_EQ(state["messages"][0]["kind"], "system");
    EXPECT_EQ(state["messages"][0]["text"], "HP 12 → 9（-3）");
    EXPECT_EQ(state["entity_revisions"]["character:" + id], 2u);
}

TEST_F(CharacterCommands, GmOnlyAudienceIsAllowedForAGm) {
    // The same audience is refused to p1 in the table of refusals, because a creator has to be
    // able to see the character. A GM is within the gm scope.
    auto result = apply("g", "character.create", R"({"audience": {"scope": "gm"}})");
    ASSERT_TRUE(result);
    const Json& record = created(result);
    EXPECT_EQ(record["listed"], false);
    EXPECT_EQ(compact(record["private_fields"]), R"(["name"])");
    // The scope survives only as listed and private_fields; the audience member itself is not
    // stored.
    EXPECT_FALSE(record.contains("audience"));
    EXPECT_EQ(record["owner"], "ug");
}

TEST_F(CharacterCommands, UpdateChangesTheRecordAndCountsARevision) {
    auto result = apply("p1", "character.update",
                        R"({"character_id": "c1", "changes": {"name": null, "order": 2.5, "profile": "p"}})");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"character_id":"c1"})");
    // A null name is stored as null; it neither removes the member nor keeps the old name.
    EXPECT_TRUE(state["characters"]["c1"]["name"].is_null());
    EXPECT_EQ(state["characters"]["c1"]["order"], 2.5);
    EXPECT_EQ(state["entity_revisions"]["character:c1"], 1u);
    EXPECT_TRUE(state["messages"].empty());
}

TEST_F(CharacterCommands, UpdateOfStatusesLogsTheirChanges) {
    // Replaces the whole list. hp goes from 12 to 9 and gains a maximum, which makes two messages,
    // and the added MP makes none.
    auto result = apply("g", "character.update", R"({"character_id": "c1", "changes": {"statuses": [
        {"id": "hp", "name": "HP", "value": 9, "max": 20, "private": false},
        {"id": "new", "name": "MP", "value": 1}]}})");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(state["messages"].size(), 2u);
    EXPECT_EQ(state["messages"][0]["text"], "HP 12 → 9（-3）");
    EXPECT_EQ(state["messages"][1]["text"], "HPの最大値 未設定 → 20");
}

TEST_F(CharacterCommands, ASortStatusThatDisappearsIsDropped) {
    // The update below puts a list without hp in place of the old one, so the id to sort by would
    // name no status.
    state["characters"]["c1"]["sort_status_id"] = "hp";
    auto result = apply("p1", "character.update",
                        R"({"character_id": "c1", "changes": {"statuses": [{"id": "mp", "name": "MP", "value": 1}]}})");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(state["characters"]["c1"].contains("sort_status_id"));
}

TEST_F(CharacterCommands, HudIdsKeptFromBeforeNeedNoStatus) {
    // The id gone names no status but is already on the record, so it may stay. The id mp is
    // neither on the record nor a status of c1 and is refused.
    state["characters"]["c1"]["hud_status_ids"] = Json::array({"gone"});
    EXPECT_TRUE(apply("p1", "character.update",
                      R"({"character_id": "c1", "changes": {"hud_status_ids": ["gone", "hp"]}})"));
    EXPECT_EQ(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"hud_status_ids": ["mp"]}})")
                  .error()
                  .message,
              "HUDには既存のステータスを選んでください");
}

TEST_F(CharacterCommands, AvatarAssetAloneEndsTheAvatarSet) {
    // The set belongs to u9 and is not available, so p1 could not choose it now. That tells an
    // unchanged set, which passes, from one that is checked.
    state["_avatar_set_sources"] = json(R"({"set1": {"avatar": {"asset_id": "a_set"}, "owner_identity_id": "u9",
        "available": false}})");
    Json& c1 = state["characters"]["c1"];
    c1["avatar_set_id"] = "set1";
    c1["avatar_asset_id"] = "a_set";
    c1["avatar_config"] = json(R"({"asset_id": "a_set"})");

    // The same asset keeps the set, which is not checked against the
    // participant since it did not change.
    ASSERT_TRUE(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"avatar_asset_id": "a_set"}})"));
    EXPECT_EQ(state["characters"]["c1"]["avatar_set_id"], "set1");
    EXPECT_EQ(state["characters"]["c1"]["avatar_asset_id"], "a_set");

    // A different asset ends the set: avatar_set_id stays on the record as null, while
    // avatar_config, which named the old asset, is removed.
    ASSERT_TRUE(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"avatar_asset_id": "a_own"}})"));
    const Json& record = state["characters"]["c1"];
    EXPECT_TRUE(record["avatar_set_id"].is_null());
    EXPECT_EQ(record["avatar_asset_id"], "a_own");
    EXPECT_FALSE(record.contains("avatar_config"));

    // Choosing the set again is checked for the participant.
    EXPECT_EQ(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"avatar_set_id": "set1"}})")
                  .error()
                  .message,
              "アバターセットのモデルを利用できません");
}

// In this tree prop hangs below hand, hand below body, and body carries c1; other hangs below root
// beside them. prop exists only in runtime_spawned, so its parent chain crosses from the spawned
// objects into the document. c1 is not stowed at first.
class StowedBody : public CharacterCommands {
protected:
    void SetUp() override {
        state["document"]["objects"] = json(R"({
            "root": {"id": "root", "kind": "group"},
            "body": {"id": "body", "kind": "group", "parent_id": "root",
                     "components": {"character_entity": {"character_id": "c1"}}},
            "hand": {"id": "hand", "kind": "mesh", "parent_id": "body"},
            "other": {"id": "other", "kind": "mesh", "parent_id": "root"}})");
        state["runtime_spawned"] = json(R"({"prop": {"id": "prop", "kind": "mesh", "parent_id": "hand"}})");
        state["runtime_objects"] = json(R"({"hand": {"holder": "p1", "velocity": [1, 2, 3]},
            "prop": {"holder": "p2"}, "other": {"holder": "p1"}})");
        // l1 holds an object of the body and l2 one outside it. l3 without object_ids and l4,
        // which is no object, have to come through a release unchanged.
        state["leases"] = json(R"({"l1": {"object_ids": ["prop"]}, "l2": {"object_ids": ["other"]},
            "l3": {"owner": "p1"}, "l4": "odd"})");
    }
    // Takes hold of the body once more after a release, through a new holder on hand and a new
    // lease on body itself.
    void hold_again() {
        state["runtime_objects"]["hand"]["holder"] = "p1";
        state["leases"]["l5"] = json(R"({"object_ids": ["body"]})");
    }
};

TEST_F(StowedBody, EveryUpdateOfAStowedCharacterReleasesItsBody) {
    ASSERT_TRUE(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"stowed": true}})"));
    // Only l1 named something in the body. hand and prop lose their holder and get zero
    // velocities, so hand's [1, 2, 3] is gone, while other is not touched.
    EXPECT_EQ(compact(state["leases"]), R"({"l2":{"object_ids":["other"]},"l3":{"owner":"p1"},"l4":"odd"})");
    EXPECT_EQ(compact(state["runtime_objects"]),
              R"({"hand":{"angular_velocity":[0,0,0],"velocity":[0,0,0]},)"
              R"("other":{"holder":"p1"},"prop":{"angular_velocity":[0,0,0],"velocity":[0,0,0]}})");

    hold_again();
    // This update says nothing of stowed; the release follows from the value already on the
    // record.
    ASSERT_TRUE(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"name": "B"}})"));
    EXPECT_FALSE(state["leases"].contains("l5"));
    EXPECT_FALSE(state["runtime_objects"]["hand"].contains("holder"));

    // Unstowed, an update leaves the body alone.
    ASSERT_TRUE(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"stowed": false}})"));
    // The hold is taken after the update that unstows, so the name change is the only one that
    // could release it.
    hold_again();
    ASSERT_TRUE(apply("p1", "character.update", R"({"character_id": "c1", "changes": {"name": "C"}})"));
    EXPECT_TRUE(state["leases"].contains("l5"));
}

TEST_F(StowedBody, DeletedOrOverriddenObjectsFollowTheRunTimeLayer) {
    // A body object deleted at run time no longer carries its children;
    // an override that gives another object the entity makes it a body.
    state["runtime_objects"]["hand"]["deleted"] = true;
    state["runtime_objects"]["other"]["components"] = json(R"({"character_entity": {"character_id": "c1"}})");
    release_character_body(state, "c1");
    EXPECT_TRUE(state["leases"].contains("l1"));   // prop hangs below the deleted hand
    EXPECT_FALSE(state["leases"].contains("l2"));  // other is a body now
    EXPECT_FALSE(state["runtime_objects"]["other"].contains("holder"));
}

TEST_F(StowedBody, DescendantsListedBeforeTheirParentsAndCyclesAreFound) {
    // In key order each child here comes before its parent, so one pass downwards would miss
    // a_grandchild. loop_a and loop_b are each other's parent; since loop_b carries the character,
    // loop_a counts as below it, and the search still has to end. free has a parent that does not
    // exist and keeps its holder.
    state["document"]["objects"] = json(R"({
        "z_root": {"id": "z_root", "components": {"character_entity": {"character_id": "c1"}}},
        "m_child": {"id": "m_child", "parent_id": "z_root"},
        "a_grandchild": {"id": "a_grandchild", "parent_id": "m_child"},
        "loop_a": {"id": "loop_a", "parent_id": "loop_b"},
        "loop_b": {"id": "loop_b", "parent_id": "loop_a",
                   "components": {"character_entity": {"character_id": "c1"}}},
        "free": {"id": "free", "parent_id": "elsewhere"}})");
    state["runtime_spawned"] = Json::object();
    state["runtime_objects"] = json(R"({"a_grandchild": {"holder": "p1"}, "loop_a": {"holder": "p1"},
        "free": {"holder": "p1"}})");
    release_character_body(state, "c1");
    EXPECT_FALSE(state["runtime_objects"]["a_grandchild"].contains("holder"));
    EXPECT_FALSE(state["runtime_objects"]["loop_a"].contains("holder"));
    EXPECT_TRUE(state["runtime_objects"]["free"].contains("holder"));
    EXPECT_FALSE(state["runtime_objects"].contains("m_child"));  // no record is created
}

// The release looks only at the objects that leases and run-time records
// name, climbing their parent links: every way a climb can end, and
// answers shared between climbs, against what the body is.
TEST_F(CharacterCommands, BodyReleaseClimbsFromWhatLeasesAndRecordsName) {
    struct Case {
        const char* label;
        std::string objects;   // document objects
        std::string spawned;   // runtime_spawned
        const char* records;   // ids of run-time records, each {"holder": "p1"} unless given in `overrides`
        const char* overrides; // run-time members laid over the records of those ids
        const char* leases;    // lease id -> object_ids
        const char* kept;      // the lease ids left
        const char* cleared;   // the run-time records cleared
    };
    const char* body = R"("body": {"components": {"character_entity": {"character_id": "c1"}}})";
    // This text has no closing brace: each case that uses it adds its own objects and closes it.
    const std::string with_body = std::string("{") + body;
    // With run-time parent links, a is authored under root but moved below body, so c under it is
    // in the body too and l1 goes; b is moved the other way and l2 stays. A spawned record
    // replaces the authored one whole, so s1 loses its entity. A deleted object is not cleared
    // itself and cuts off what hangs below it, but deleted false at run time brings mid back.
    const Case cases[] = {
        {"ids that no session object has", (with_body + "}"), "{}", R"(["ghost", "body"])", "{}",
         R"({"l1": ["ghost"], "l2": ["body"], "l3": [7, "ghost"]})", R"(["l1","l3"])", R"(["body"])"},
        {"run-time parent links", (with_body + R"(, "root": {}, "a": {"parent_id": "root"},
             "b": {"parent_id": "body"}, "c": {"parent_id": "a"}})"),
         "{}", R"(["a", "b", "c"])", R"({"a": {"parent_id": "body"}, "b": {"parent_id": "root"}})",
         R"({"l1": ["c"], "l2": ["b"]})", R"(["l2"])", R"(["a","c"])"},
        {"a loop that meets no entity", (with_body + R"(, "x": {"parent_id": "y"}, "y": {"parent_id": "x"},
             "z": {"parent_id": "x"}, "w": {"parent_id": "w"}})"),
         "{}", R"(["x", "z", "w"])", "{}", R"({"l1": ["y"], "l2": ["z", "x"]})", R"(["l1","l2"])", "[]"},
        {"spawned records replace authored ones", (with_body + R"(, "s1": {"components":
             {"character_entity": {"character_id": "c1"}}}, "s2": {}})"),
         R"({"s1": {}, "s2": {"parent_id": "body"}, "s3": {"parent_id": "s2"}})", R"(["s1", "s2", "s3"])", "{}",
         R"({"l1": ["s1"], "l2": ["s3"]})", R"(["l1"])", R"(["s2","s3"])"},
        {"deleted objects carry no children", (with_body + R"(, "mid": {"parent_id": "body", "deleted": true},
             "leaf": {"parent_id": "mid"}, "gone": {"parent_id": "body"}, "kid": {"parent_id": "gone"},
             "old": {"parent_id": "body", "deleted": true}, "older": {"parent_id": "old"}})"),
         "{}", R"(["mid", "leaf", "gone", "kid", "old", "older"])", R"({"gone": {"deleted": true}, "mid": {"deleted": false}})",
         R"({"l1": ["kid"]})", R"(["l1"])", R"(["leaf","mid"])"},
        {"answers shared between climbs", (with_body + R"(, "mid": {"parent_id": "body"},
             "leaf": {"parent_id": "mid"}, "out": {"parent_id": "nowhere"}, "below": {"parent_id": "out"}})"),
         "{}", R"(["mid", "out", "below"])", "{}", R"({"l1": ["leaf", "out"], "l2": ["out"], "l3": ["below"],
             "l4": ["mid"]})", R"(["l2","l3"])", R"(["mid"])"},
        {"overrides on a record that is no object", (with_body + R"(, "odd": 5, "list": []})"), "{}",
         R"(["odd", "list"])", R"({"odd": {"parent_id": "body"}})", R"({"l1": ["odd"], "l2": ["list"]})",
         R"(["l1","l2"])", "[]"},
        {"document objects of another kind", "[]", (with_body + "}"), R"(["body"])", "{}",
         R"({"l1": ["body"]})", R"(["l1"])", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        state["document"]["objects"] = json(c.objects);
        state["runtime_spawned"] = json(c.spawned);
        state["runtime_objects"] = Json::object();
        const Json overrides = json(c.overrides);
        for (const Json& id : json(c.records)) {
            Json record = Json::object({{"holder", "p1"}});
            if (const Json* laid = find_member(overrides, id.get<std::string>())) record.update(*laid);
            state["runtime_objects"][id.get<std::string>()] = record;
        }
        state["leases"] = Json::object();
        // items() refers to the value it is called on, so the parsed leases are held in a variable
        // for the length of the loop.
        const Json leases = json(c.leases);
        for (const auto& [lease, ids] : leases.items()) state["leases"][lease]["object_ids"] = ids;
        // A run-time record that is no object is left as it is.
        state["runtime_objects"]["text"] = "x";
        // One id in the body is enough to drop a whole lease: where answers are shared, l1 lists
        // leaf and out, and goes although out is outside the body. An id that is no string, like
        // the 7 in l3, is passed over.
        release_character_body(state, "c1");
        Json kept = Json::array();
        for (const auto& [lease, value] : state["leases"].items()) kept.push_back(lease);
        Json cleared = Json::array();
        for (const auto& [id, record] : state["runtime_objects"].items()) {
            if (!record.is_object()) continue;
            // Holder is tested first, so the velocities are read only from records that have lost
            // it. A record without its holder but with other velocities fails the check in the
            // else branch.
            const bool zeroed = !record.contains("holder") && compact(record["velocity"]) == "[0,0,0]" &&
                                compact(record["angular_velocity"]) == "[0,0,0]";
            if (zeroed) {
                cleared.push_back(id);
            } else {
                EXPECT_EQ(record["holder"], "p1") << id;
            }
        }
        // The expected lists are parsed and written again, so spaces in the table do not matter,
        // but their ids have to stand in key order.
        EXPECT_EQ(compact(kept), compact(json(c.kept)));
        EXPECT_EQ(compact(cleared), compact(json(c.cleared)));
        EXPECT_EQ(state["runtime_objects"]["text"], "x");
    }
}

TEST_F(StowedBody, DeleteReleasesRestampsAndKeepsTheRevision) {
    // The message below was stamped while no field was private. Deleting c1 stamps it again with
    // the privacy the record had last, as the record is then gone.
    state["characters"]["c1"]["private_fields"] = Json::array({"name"});
    // m2 belongs to c2 and must stay unstamped, and the third entry, which is no object, must not
    // stop the deletion.
    state["messages"] = json(R"([
        {"id": "m1", "kind": "text", "character_id": "c1", "text": "hi",
         "character_privacy": {"owner": "u1", "private_fields": []}},
        {"id": "m2", "kind": "text", "character_id": "c2", "text": "other"},
        "not a message"])");
    state["entity_revisions"]["character:c1"] = 4u;
    auto result = apply("p1", "character.delete", R"({"character_id": "c1"})");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"deleted":"c1"})");
    EXPECT_FALSE(state["characters"].contains("c1"));
    EXPECT_EQ(state["messages"].size(), 3u);
    EXPECT_EQ(compact(state["messages"][0]["character_privacy"]), R"({"owner":"u1","private_fields":["name"]})");
    EXPECT_FALSE(state["messages"][1].contains("character_privacy"));
    // c1 was never stowed here, so the deletion itself releases the body.
    EXPECT_FALSE(state["leases"].contains("l1"));
    // The count goes on from 4 and outlives the record.
    EXPECT_EQ(state["entity_revisions"]["character:c1"], 5u);
}

TEST_F(CharacterCommands, DuplicateCopiesTheStoredRecordWithANewIdOwnerAndName) {
    Json& c1 = state["characters"]["c1"];
    c1["hud_status_ids"] = Json::array({"hp"});
    c1["statuses"].push_back(json(R"({"id": "secret", "name": "SAN", "value": 50.0, "private": true})"));
    c1["secret_profile"] = "hidden";
    const Json original = c1;

    // g may duplicate a character it does not own, and the copy belongs to g's identity ug. p2, a
    // player, is refused the same command in the table of refusals.
    auto result = apply("g", "character.duplicate", R"({"character_id": "c1"})");
    ASSERT_TRUE(result) << result.error().message;
    const std::string id = result->at("character_id").get<std::string>();
    ASSERT_NE(id, "c1");
    Json copy = state["characters"][id];
    EXPECT_EQ(copy["id"], id);
    EXPECT_EQ(copy["owner"], "ug");
    EXPECT_EQ(copy["name"], "Aki のコピー");
    EXPECT_FALSE(copy.contains("avatar_placement"));
    EXPECT_EQ(state["entity_revisions"]["character:" + id], 1u);

    // Members that differ by rule are removed from both sides, avatar_placement only from the
    // expected one, since the copy was checked to have none. The rest must be equal, the private
    // status and the secret profile included.
    Json expected = original;
    for (const char* member : {"id", "owner", "name", "avatar_placement"}) expected.erase(member);
    for (const char* member : {"id", "owner", "name"}) copy.erase(member);
    EXPECT_EQ(copy, expected);

    // A name that is no text cannot be extended, so the copy is named from NPC instead of 7.
    state["characters"]["c1"]["name"] = 7;
    auto unnamed = apply("p1", "character.duplicate", R"({"character_id": "c1"})");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(created(unnamed)["name"], "NPC のコピー");
}

TEST(CharacterHelpers, ActiveParticipantsAndScenePresets) {
    // u1 is banned and does not count. A removed mark of false counts as active, and so does a
    // participant with neither mark. u4 matches nobody.
    const Json participants = testing::json(R"({"a": {"identity_id": "u1", "banned": true},
        "b": {"identity_id": "u2", "removed": false}, "c": {"identity_id": "u3"}})");
    EXPECT_FALSE(has_active_participant_with_identity(participants, "u1"));
    EXPECT_TRUE(has_active_participant_with_identity(participants, "u2"));
    EXPECT_TRUE(has_active_participant_with_identity(participants, "u3"));
    EXPECT_FALSE(has_active_participant_with_identity(participants, "u4"));

    // A preset stored as null counts as absent, and a document without scene_presets gives false
    // instead of failing.
    const Json state = testing::json(R"({"document": {"scene_presets": {"s1": {}, "s2": null}}})");
    EXPECT_TRUE(scene_preset_exists(state, "s1"));
    EXPECT_FALSE(scene_preset_exists(state, "s2"));
    EXPECT_FALSE(scene_preset_exists(testing::json(R"({"document": {}})"), "s1"));
}

}  // namespace
}  // namespace corvalen::domain

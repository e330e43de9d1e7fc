/*
 * Runs handout commands against a session state held in memory and checks both the returned value
 * and the state left behind. The apply helpers look up the acting participant and pass the state
 * to apply_handout_command, which changes it in place or, when it refuses, leaves it as it was.
 * Publishing replaces the handout's own audience, drops its access entry in resource_acl and adds
 * an audit entry. Document changes and the sharing migration work on the same state directly,
 * without an actor or a result.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/handouts.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Handed to each command as its time, so the tests do not depend on the clock.
constexpr std::int64_t kHandoutNow = 1'700'000'000'000;

// GoogleTest builds a new fixture for each test, so the state starts fresh there, but within one
// test the changes of earlier rows and calls add up.
class Handouts : public ::testing::Test {
protected:
    // The handout h1 starts GM-only by its own audience while its access entry says "all", so
    // tests can tell the two apart. The participants "gone" and "bad" are present in the map but
    // flagged, and publishing treats them as not taking part.
    Json state = json(R"({
        "owner": "ug", "state_epoch": 1, "audit": [], "entity_revisions": {}, "handout_sharing_version": 1,
        "resource_acl": {"handout:h1": {"scope": "all"}},
        "participants": {
            "g": {"id": "g", "identity_id": "ug", "role": "gm"},
            "p1": {"id": "p1", "identity_id": "u1", "role": "pl"},
            "p2": {"id": "p2", "identity_id": "u2", "role": "pl"},
            "gone": {"id": "gone", "identity_id": "u3", "role": "pl", "removed": true},
            "bad": {"id": "bad", "identity_id": "u4", "role": "pl", "banned": true}
        },
        "handouts": {"h1": {"id": "h1", "owner": "ug", "title": "T", "body": "B", "asset_ids": ["a"],
                            "audience": {"scope": "gm"}}}
    })");

    // The actor is copied out first, since the command may change the state it came from. `who` is
    // a key of the participants map, not an identity id.
    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const Json& payload) {
        const Json actor = state["participants"][who];
        return apply_handout_command(state, actor, type, payload, kHandoutNow);
    }
    // Takes string literals. Without this overload a literal would convert to a JSON text value
    // instead of being parsed as an object.
    std::expected<Json, DomainError> apply(const char* who, std::string_view type, const char* payload) {
        return apply(who, type, json(payload));
    }
};

// The rows follow the order of the checks: role, handout_id, existence, target, then the
// participant ids. The unknown handout "zz" is sent without an audience and still gets not_found,
// which shows that existence is checked before the target.
TEST_F(Handouts, RefusalsInCheckOrder) {
    struct Case {
        const char* who;
        const char* type;
        const char* payload;
        DomainError error;
    };
    // Covers a missing audience, the owner scope and a scope that is not text. A numeric scope
    // would be open to everyone when viewed, so it must not get through here.
    const DomainError target{"not_authorized", "資料の公開先を選択してください"};
    // Also the answer for an id given twice, and for a banned id in the exclusion list of
    // everyone_except, although resolve_audience itself ignores ids it does not know.
    const DomainError absent{"not_authorized", "公開先に参加していない人が含まれています"};
    const Case cases[] = {
        {"p1", "handout.create", R"({})", {"not_authorized", "GM権限が必要です"}},
        {"g", "handout.update", R"({"changes": {}})", {"invalid_command", "handout_idが必要です"}},
        {"g", "handout.publish", R"({"handout_id": "zz"})", {"not_found", "資料がありません"}},
        {"g", "handout.publish", R"({"handout_id": "h1"})", target},
        {"g", "handout.publish", R"({"handout_id": "h1", "audience": {"scope": "owner"}})", target},
        {"g", "handout.publish", R"({"handout_id": "h1", "audience": {"scope": 3}})", target},
        {"g", "handout.publish", R"({"handout_id": "h1", "audience": {"scope": "participants"}})",
         {"invalid_audience", "公開先の参加者を選択してください"}},
        {"g", "handout.publish", R"({"handout_id": "h1", "audience": {"scope": "participants", "participant_ids": [1]}})",
         {"invalid_audience", "参加者IDが不正です"}},
        {"g", "handout.publish",
         R"({"handout_id": "h1", "audience": {"scope": "participants", "participant_ids": ["p1", "gone"]}})", absent},
        {"g", "handout.publish",
         R"({"handout_id": "h1", "audience": {"scope": "everyone_except", "participant_ids": ["bad"]}})", absent},
        {"g", "handout.publish",
         R"({"handout_id": "h1", "audience": {"scope": "participants", "participant_ids": ["p1", "p1"]}})", absent},
    };
    for (const auto& c : cases) {
        // Taken anew for each row; the comparison below proves that a refusal leaves no partial
        // write.
        const Json before = state;
        auto result = apply(c.who, c.type, c.payload);
        ASSERT_FALSE(result.has_value()) << c.type << " " << c.payload;
        EXPECT_EQ(result.error(), c.error) << c.payload;
        EXPECT_EQ(state, before) << c.payload;
    }
}

// Fields come from the payload itself when it has no "handout" member. Once that member is there,
// even as null, the flat fields are ignored, so "flat" gives way to the default title. An empty
// title is kept, because only an absent one gets the default. A requested audience or id has no
// effect.
TEST_F(Handouts, CreateUsesDefaultsAndIsGmOnly) {
    struct Case {
        const char* payload;
        const char* expected;  // without id
    };
    const Case cases[] = {
        {R"({"body": "b", "audience": {"scope": "all"}})",
         R"({"asset_ids":[],"audience":{"scope":"gm"},"body":"b","owner":"ug","title":"新しい資料"})"},
        {R"({"handout": null, "title": "flat"})",
         R"({"asset_ids":[],"audience":{"scope":"gm"},"body":"","owner":"ug","title":"新しい資料"})"},
        {R"({"handout": {"title": "", "asset_ids": ["x"], "id": "mine"}})",
         R"({"asset_ids":["x"],"audience":{"scope":"gm"},"body":"","owner":"ug","title":""})"},
    };
    for (const auto& c : cases) {
        auto result = apply("g", "handout.create", c.payload);
        ASSERT_TRUE(result) << c.payload;
        const std::string id = result->at("handout_id").get<std::string>();
        // The prefix takes 8 characters, which leaves 32 for the generated part.
        EXPECT_TRUE(id.starts_with("handout_") && id.size() == 40) << id;
        // A copy, so that erasing the generated id for the comparison does not touch the stored
        // record.
        Json record = state["handouts"][id];
        EXPECT_EQ(record["id"], id);
        record.erase("id");
        EXPECT_EQ(compact(record), c.expected) << c.payload;
    }
    // Creating neither counts a revision nor writes an audit entry; updating does the first and
    // publishing the second.
    EXPECT_TRUE(state["entity_revisions"].empty());
    EXPECT_TRUE(state["audit"].empty());
}

// The owner in the changes is ignored, and members not named keep their values. The revision goes
// up with each accepted update, even one without changes: from no entry to 1, then to 2.
TEST_F(Handouts, UpdateCopiesOnlyItsMembersAndCountsARevision) {
    ASSERT_TRUE(apply("g", "handout.update", R"({"handout_id": "h1", "changes": {"title": "New", "owner": "x"}})"));
    EXPECT_EQ(compact(state["handouts"]["h1"]),
              R"({"asset_ids":["a"],"audience":{"scope":"gm"},"body":"B","id":"h1","owner":"ug","title":"New"})");
    EXPECT_EQ(state["entity_revisions"]["handout:h1"], 1u);
    ASSERT_TRUE(apply("g", "handout.update", R"({"handout_id": "h1"})"));
    EXPECT_EQ(state["entity_revisions"]["handout:h1"], 2u);
}

// An empty participants list is a valid target that reaches nobody, whereas a missing list is
// refused. For everyone_except without p2, the flagged "bad" and "gone" drop out too and g and p1
// are stored. That list is fixed at publishing time, so a later participant is not on it.
TEST_F(Handouts, PublishTargets) {
    struct Case {
        const char* audience;
        const char* stored;
    };
    const Case cases[] = {
        {R"({"scope": "all"})", R"({"scope":"all"})"},
        {R"({"scope": "gm"})", R"({"scope":"gm"})"},
        {R"({"scope": "participants", "participant_ids": []})", R"({"participant_ids":[],"scope":"participants"})"},
        {R"({"scope": "everyone_except", "participant_ids": ["p2"]})",
         R"({"include_gm":false,"participant_ids":["g","p1"],"scope":"participants"})"},
    };
    for (const auto& c : cases) {
        // Publishing removes the entry, so it is put back for each row; otherwise the check for
        // its absence would prove nothing after the first.
        state["resource_acl"]["handout:h1"] = json(R"({"scope": "all"})");
        // Audit entries pile up over the rows, so growth is measured from here.
        const std::size_t audits = state["audit"].size();
        Json payload{{"handout_id", "h1"}, {"audience", json(c.audience)}};
        auto result = apply("g", "handout.publish", payload);
        ASSERT_TRUE(result) << c.audience << " " << result.error().message;
        EXPECT_EQ(compact(*result), R"({"handout_id":"h1"})");
        EXPECT_EQ(compact(state["handouts"]["h1"]["audience"]), c.stored);
        EXPECT_FALSE(state["resource_acl"].contains("handout:h1"));
        ASSERT_EQ(state["audit"].size(), audits + 1);
        EXPECT_EQ(state["audit"].back()["kind"], "handout.publish");
        // The audit entry records the resolved audience, not the one requested.
        EXPECT_EQ(compact(state["audit"].back()["data"]["audience"]), c.stored);
    }
}

// Each limit is tried at its last allowed value and one beyond, through both commands. Titles are
// counted in characters, not bytes: 200 kanji take 600 bytes in UTF-8 and still pass. The body
// limit is 64 * 1024 = 65536.
TEST_F(Handouts, TextsAndListsAreBoundedAtCreateAndUpdate) {
    const std::string title_limit(200, 'a');
    std::string kanji_limit;
    for (int i = 0; i < 200; ++i) kanji_limit += "資";
    const std::string body_limit(65536, 'b');
    // The same id 256 times is accepted, so the limit counts entries and repeats are not refused.
    const Json assets_limit = Json(std::vector<Json>(256, "x"));
    struct Case {
        Json source;
        const char* message;  // nullptr: stored
    };
    const Case cases[] = {
        {{{"title", title_limit}}, nullptr},
        {{{"title", kanji_limit}}, nullptr},
        {{{"title", title_limit + "a"}}, "資料のタイトルは200文字までです"},
        {{{"title", kanji_limit + "料"}}, "資料のタイトルは200文字までです"},
        {{{"body", body_limit}}, nullptr},
        {{{"body", body_limit + "b"}}, "資料の本文は64KiBまでです"},
        {{{"asset_ids", assets_limit}}, nullptr},
        {{{"asset_ids", Json(std::vector<Json>(257, "x"))}}, "資料の素材は256件までです"},
    };
    for (const auto& c : cases) {
        const Json updates{{"handout_id", "h1"}, {"changes", c.source}};
        // The same fields travel under "handout" when creating and under "changes" when updating.
        for (const auto& [type, payload] : {std::pair{"handout.create", Json{{"handout", c.source}}},
                                            std::pair{"handout.update", updates}}) {
            const Json before = state;
            auto result = apply("g", type, payload);
            if (c.message == nullptr) {
                EXPECT_TRUE(result.has_value()) << type;
            } else {
                ASSERT_FALSE(result.has_value()) << type << " " << c.message;
                EXPECT_EQ(result.error(), (DomainError{"invalid_value", c.message}));
                EXPECT_EQ(state, before);
            }
        }
    }
}

// A document change replaces the content instead of merging it: asset_ids disappears because the
// change lacks it, and the unknown member "extra" is taken over. The audience set in the session
// survives, and id and owner are present although the change has neither.
TEST_F(Handouts, DocumentChangesKeepTheSessionSharing) {
    state["handouts"]["h1"]["audience"] = json(R"({"scope": "participants", "participant_ids": ["p1"]})");
    state["resource_acl"].erase("handout:h1");
    apply_document_handout_change(state, "h1", json(R"({"title": "Edited", "body": "x", "extra": 1})"));
    EXPECT_EQ(compact(state["handouts"]["h1"]),
              R"({"audience":{"participant_ids":["p1"],"scope":"participants"},"body":"x","extra":1,)"
              R"("id":"h1","owner":"ug","title":"Edited"})");

    // A different owner name shows that an added handout gets its owner from the state. It starts
    // GM-only.
    state["owner"] = "session-owner";
    apply_document_handout_change(state, "h2", json(R"({"title": "Added"})"));
    EXPECT_EQ(compact(state["handouts"]["h2"]),
              R"({"audience":{"scope":"gm"},"id":"h2","owner":"session-owner","title":"Added"})");

    // A null change deletes the handout. Its access entry has to go as well, or it would apply to
    // a later handout with the same id.
    state["resource_acl"]["handout:h2"] = json(R"({"scope": "all"})");
    apply_document_handout_change(state, "h2", Json());
    EXPECT_FALSE(state["handouts"].contains("h2"));
    EXPECT_FALSE(state["resource_acl"].contains("handout:h2"));
}

TEST_F(Handouts, MigrationRunsOnceAndFoldsAccessEntries) {
    // Marked: nothing changes, access entries included.
    Json marked = state;
    migrate_handout_sharing(marked);
    EXPECT_EQ(marked, state);

    // Without the marker the state counts as the older form. The own audience "all" is narrowed by
    // the entry to p1, the result becomes the handout's audience, and the entry is dropped since
    // its effect is now included.
    state.erase("handout_sharing_version");
    state["handouts"]["h1"]["audience"] = json(R"({"scope": "all"})");
    state["resource_acl"]["handout:h1"] = json(R"({"scope": "participants", "participant_ids": ["p1"]})");
    migrate_handout_sharing(state);
    // Writing the marker is what makes a second run leave the state alone.
    EXPECT_EQ(state["handout_sharing_version"], 1u);
    EXPECT_EQ(compact(state["handouts"]["h1"]["audience"]), R"({"participant_ids":["p1"],"scope":"participants"})");
    EXPECT_FALSE(state["resource_acl"].contains("handout:h1"));
}

}  // namespace
}  // namespace corvalen::domain

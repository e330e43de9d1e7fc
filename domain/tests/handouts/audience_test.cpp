/*
 * Checks who may see something under a given audience value, and how an audience is normalised
 * before it is stored. Three fixed viewers, one per role, are run through tables of JSON text, and
 * results are compared as compact text whose members come out in key order. Reading is lenient and
 * storing is strict: an audience without a scope is open to everyone when viewed, yet
 * resolve_audience refuses it. The everyone_except scope links the two halves, since it has to be
 * resolved into a participants list before it admits the people it leaves in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/audience.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// The participant id and the identity id differ in each viewer, so an owner row shows which of the
// two matched.
const Json kGm = json(R"({"id": "p_gm", "identity_id": "id_gm", "role": "gm"})");
const Json kPlayer = json(R"({"id": "p_pl", "identity_id": "id_pl", "role": "pl"})");
const Json kSpectator = json(R"({"id": "p_sp", "identity_id": "id_sp", "role": "spectator"})");

// Both strings are JSON text, so "null" means JSON null and an owner id needs its own quotes
// inside the raw string. The three flags are the expected answers for kGm, kPlayer and kSpectator.
struct SeeCase {
    const char* audience;
    const char* owner;
    bool gm;
    bool player;
    bool spectator;
};

// A scope that is absent or not text opens the audience, while an unknown text scope such as
// "friends" closes it. GMs get no implicit access: with scope owner and owner "id_pl" the GM is
// refused unless include_gm is the boolean true; the text "true" does not count. Unresolved,
// everyone_except lets in GMs at most.
TEST(AudienceCanSee, ByScopeAndRole) {
    const std::vector<SeeCase> cases = {
        {"null", "null", true, true, true},
        {R"("a text")", "null", true, true, true},
        {"{}", "null", true, true, true},
        {R"({"scope": 7})", "null", true, true, true},
        {R"({"scope": "all"})", "null", true, true, true},
        {R"({"scope": "gm"})", "null", true, false, false},
        {R"({"scope": "gm", "include_gm": true})", "null", true, false, false},
        // The owner alone, by identity or by participant id; a GM only with include_gm.
        {R"({"scope": "owner"})", R"("id_pl")", false, true, false},
        {R"({"scope": "owner"})", R"("p_pl")", false, true, false},
        {R"({"scope": "owner", "include_gm": true})", R"("id_pl")", true, true, false},
        {R"({"scope": "owner", "include_gm": "true"})", R"("id_pl")", false, true, false},
        {R"({"scope": "owner"})", "null", false, false, false},
        {R"({"scope": "participants", "participant_ids": ["p_sp"]})", "null", false, false, true},
        {R"({"scope": "participants", "participant_ids": []})", "null", false, false, false},
        {R"({"scope": "participants", "participant_ids": [], "include_gm": true})", "null", true, false, false},
        {R"({"scope": "participants", "participant_ids": "p_pl"})", "null", false, false, false},
        {R"({"scope": "participants"})", "null", false, false, false},
        {R"({"scope": "everyone_except", "participant_ids": []})", "null", false, false, false},
        {R"({"scope": "everyone_except", "include_gm": true})", "null", true, false, false},
        {R"({"scope": "friends"})", "null", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.audience) + " owner " + c.owner);
        const Json audience = json(c.audience);
        const Json owner = json(c.owner);
        EXPECT_EQ(audience_can_see(audience, kGm, owner), c.gm);
        EXPECT_EQ(audience_can_see(audience, kPlayer, owner), c.player);
        EXPECT_EQ(audience_can_see(audience, kSpectator, owner), c.spectator);
    }
}

TEST(AudienceCanSee, EqualityIsStrictJsonEquality) {
    const Json audience = json(R"({"scope": "owner"})");
    // json("5") is the number 5, so the text "5" must not match it, while the next line matches
    // number with number.
    EXPECT_FALSE(audience_can_see(audience, json(R"({"identity_id": "5"})"), json("5")));
    EXPECT_TRUE(audience_can_see(audience, json(R"({"identity_id": 5})"), json("5")));
    // Integer 1 and floating-point 1.0 count as different, so a comparison that converts between
    // number types would break this.
    EXPECT_FALSE(audience_can_see(audience, json(R"({"identity_id": 1})"), json("1.0")));
    // A viewer without the member never matches, not even a null owner.
    EXPECT_FALSE(audience_can_see(audience, json("{}"), json("null")));
    const Json listed = json(R"({"scope": "participants", "participant_ids": [5]})");
    EXPECT_FALSE(audience_can_see(listed, json(R"({"id": "5"})"), json("null")));
    EXPECT_FALSE(audience_can_see(listed, json("{}"), json("null")));
}

// A scope of null counts as absent, but a number or an object as scope does not count as "all".
TEST(AudienceIsAll, OnlyAbsentNullOrAllScopes) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"null", true},           {R"("text")", true},           {"{}", true},
        {R"({"scope": null})", true}, {R"({"scope": "all"})", true}, {R"({"scope": 3})", false},
        {R"({"scope": {}})", false},  {R"({"scope": "gm"})", false},
    };
    for (const auto& [audience, all] : cases) {
        SCOPED_TRACE(audience);
        EXPECT_EQ(audience_is_all(json(audience)), all);
    }
    // The same value that audience_is_all rejects is classified as All here, so the two functions
    // cannot replace each other.
    EXPECT_EQ(audience_scope_kind(json(R"({"scope": 3})")), AudienceScopeKind::All);
}

// Of five participants, p4 is banned and p3 removed, p2 is excluded by the request, and p1 and p5
// remain. p5 stays because its removed member is text, not the boolean true. The unknown id
// "nobody" is ignored, and include_gm comes out false although true was asked for; the GM p1 is
// let in by being listed.
TEST(ResolveAudience, EveryoneExceptListsTheRestInKeyOrder) {
    const Json state = json(R"({"participants": {
        "p4": {"id": "p4", "banned": true},
        "p1": {"id": "p1", "role": "gm"},
        "p3": {"id": "p3", "removed": true},
        "p2": {"id": "p2"},
        "p5": {"id": "p5", "removed": "true"}}})");
    auto resolved = resolve_audience(state, json(R"({"scope": "everyone_except", "participant_ids": ["p2", "nobody"], "include_gm": true})"));
    // ASSERT stops the test here, because dereferencing an expected that holds an error is
    // undefined.
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(compact(*resolved), R"({"include_gm":false,"participant_ids":["p1","p5"],"scope":"participants"})");

    // Without participant_ids nobody is excluded, so p2 returns to the list.
    auto nobody_excluded = resolve_audience(state, json(R"({"scope": "everyone_except"})"));
    ASSERT_TRUE(nobody_excluded.has_value());
    EXPECT_EQ(compact((*nobody_excluded)["participant_ids"]), R"(["p1","p2","p5"])");

    // A state without participants lists nobody.
    auto empty = resolve_audience(json("{}"), json(R"({"scope": "everyone_except"})"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(compact(*empty), R"({"include_gm":false,"participant_ids":[],"scope":"participants"})");
    auto odd = resolve_audience(json(R"({"participants": []})"), json(R"({"scope": "everyone_except"})"));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(compact((*odd)["participant_ids"]), "[]");
}

// A null audience is written out as an explicit "all", and accepted ones keep even unknown members
// such as "extra". Participant ids are not checked at this level: [1] passes, and it is the
// publish command that refuses it.
TEST(ResolveAudience, OtherAudiencesAreCheckedAndKeptAsGiven) {
    const Json state = json(R"({"participants": {}})");
    struct Case {
        const char* audience;
        const char* result;  // null: refused with `message`
        const char* message;
    };
    const std::vector<Case> cases = {
        {"null", R"({"include_gm":false,"scope":"all"})", nullptr},
        {R"({"scope": "all"})", R"({"scope":"all"})", nullptr},
        {R"({"scope": "owner", "include_gm": true, "extra": 1})", R"({"extra":1,"include_gm":true,"scope":"owner"})", nullptr},
        {R"({"scope": "participants", "participant_ids": [1]})", R"({"participant_ids":[1],"scope":"participants"})", nullptr},
        {R"({"scope": "participants"})", nullptr, "participant_idsが必要です"},
        {"{}", nullptr, "不正な公開範囲"},
        {R"({"scope": "friends"})", nullptr, "不正な公開範囲"},
        {R"("all")", nullptr, "不正な公開範囲"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audience);
        auto resolved = resolve_audience(state, json(c.audience));
        if (c.result != nullptr) {
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(compact(*resolved), c.result);
        } else {
            ASSERT_FALSE(resolved.has_value());
            // The parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(resolved.error(), (DomainError{"invalid_audience", c.message}));
        }
    }
}

// No include_gm member is added; newly created handouts store this same short form.
TEST(GmAudience, HoldsOnlyTheScope) { EXPECT_EQ(compact(gm_audience()), R"({"scope":"gm"})"); }

}  // namespace
}  // namespace corvalen::domain

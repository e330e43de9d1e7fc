/*
 * Checks whether a viewer may see a resource and which audience is in force for a handout. For
 * most kinds two conditions must both hold: the access entry stored under "kind:id" in
 * resource_acl, and the audience the resource itself carries. Handouts are judged by the record
 * stored in the state instead, and visible_handouts returns one effective audience for the handout
 * asked about, not a list. States without the current sharing marker go through older rules that
 * work out whether a handout was ever published.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/resource_visibility.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

const Json kVisibilityGm = json(R"({"id": "p0", "identity_id": "id0", "role": "gm"})");
const Json kVisibilityPlayer = json(R"({"id": "p1", "identity_id": "id1", "role": "pl"})");

// A null entry, as for o3, restricts nothing. GMs have no bypass: in the last row the entry admits
// only GMs and the own audience only p1, so neither viewer gets in.
TEST(ResourceVisibleTo, AccessEntryAndOwnAudienceBothApply) {
    const Json state = json(R"({"resource_acl": {"object:o1": {"scope": "gm"}, "object:o3": null}})");
    // The resource is JSON text, and the flags are the answers expected for the GM and the player.
    struct Case {
        const char* resource;
        bool gm;
        bool player;
    };
    const std::vector<Case> cases = {
        {R"({"id": "o1", "audience": {"scope": "all"}})", true, false},
        {R"({"id": "o2"})", true, true},
        {R"({"id": "o3", "audience": {"scope": "all"}})", true, true},
        {R"({"id": "o2", "audience": {"scope": "owner"}, "owner": "id1"})", false, true},
        {R"({"id": "o2", "audience": {"scope": "owner", "include_gm": true}, "owner": "id1"})", true, true},
        {R"({"id": "o2", "audience": {"scope": "owner"}, "owner": "id0"})", true, false},
        // The entry narrows; it never widens the own audience.
        {R"({"id": "o1", "audience": {"scope": "participants", "participant_ids": ["p1"]}})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(resource_visible_to(state, "object", json(c.resource), kVisibilityGm), c.gm);
        EXPECT_EQ(resource_visible_to(state, "object", json(c.resource), kVisibilityPlayer), c.player);
    }
    // The key is built from the kind: a channel of the same id is not narrowed.
    EXPECT_TRUE(resource_visible_to(state, "channel", json(R"({"id": "o1"})"), kVisibilityPlayer));
    // A resource without a text id uses the key "object:".
    const Json unnamed = json(R"({"resource_acl": {"object:": {"scope": "gm"}}})");
    EXPECT_FALSE(resource_visible_to(unnamed, "object", json(R"({"id": 4})"), kVisibilityPlayer));
}

// The viewer passes through the audience of the stored handout. h1 is given here without an
// audience, which would leave another kind of resource open, yet the player is refused because the
// stored record is GM-only.
TEST(ResourceVisibleTo, Handouts) {
    const Json state = json(R"({"handout_sharing_version": 1, "participants": {},
        "handouts": {"h1": {"id": "h1", "audience": {"scope": "gm"}},
                     "h2": {"id": "h2", "audience": {"scope": "participants", "participant_ids": ["p1"]}}}})");
    EXPECT_TRUE(resource_visible_to(state, "handout", json(R"({"id": "h1"})"), kVisibilityGm));
    EXPECT_FALSE(resource_visible_to(state, "handout", json(R"({"id": "h1"})"), kVisibilityPlayer));
    EXPECT_TRUE(resource_visible_to(state, "handout", json(R"({"id": "h2"})"), kVisibilityPlayer));
    // Not stored: GMs see it, others never.
    EXPECT_TRUE(resource_visible_to(state, "handout", json(R"({"id": "elsewhere"})"), kVisibilityGm));
    // The audience "all" in the argument has no effect, so a caller cannot widen access by passing
    // its own record.
    EXPECT_FALSE(resource_visible_to(state, "handout", json(R"({"id": "elsewhere", "audience": {"scope": "all"}})"), kVisibilityPlayer));
    // Without an object to look at, even a GM is refused.
    EXPECT_FALSE(resource_visible_to(state, "handout", json("null"), kVisibilityGm));
}

// The number that starts a name tells which rule decides the row. The effective audience is
// compared as compact text, so its members must be in key order.
struct HandoutCase {
    const char* name;
    const char* state;  // handout "h" is asked for
    const char* effective;
};

// The first rule that applies decides: the current marker, a publish entry in the audit, an access
// entry, a comparison with the document's handout, then the own audience. An unpublished handout
// falls back to GM-only. Under rule 4, a stored audience equal to the document's counts as
// untouched and so as unpublished, even when both say "all"; a differing one counts as published.
// A handout published without a scope becomes the written-out "all" with include_gm false.
TEST(VisibleHandouts, SharingRulesInOrder) {
    const std::vector<HandoutCase> cases = {
        {"1: current form, scoped audience kept",
         R"({"handout_sharing_version": 1, "handouts": {"h": {"audience": {"scope": "participants", "participant_ids": ["p1"]}}}})",
         R"({"participant_ids":["p1"],"scope":"participants"})"},
        {"1: current form, no scope is GM-only",
         R"({"handout_sharing_version": 1, "handouts": {"h": {"audience": {}}}})", R"({"scope":"gm"})"},
        {"1: the marker 1.0 is not the current form",
         R"({"handout_sharing_version": 1.0, "handouts": {"h": {"audience": {"scope": "all"}}}})", R"({"scope":"all"})"},
        {"2: published by an audit entry, open by default",
         R"({"audit": [{"kind": "handout.publish", "data": {"handout_id": "h"}}], "handouts": {"h": {"audience": {}}}})",
         R"({"include_gm":false,"scope":"all"})"},
        {"2: an audit entry of another handout does not count",
         R"({"audit": [{"kind": "handout.publish", "data": {"handout_id": "x"}}], "handouts": {"h": {"audience": {}}}})",
         R"({"scope":"gm"})"},
        {"3: an access entry publishes",
         R"({"resource_acl": {"handout:h": {"scope": "all"}}, "handouts": {"h": {}}})",
         R"({"include_gm":false,"scope":"all"})"},
        {"4: same audience as the document handout is unpublished",
         R"({"base_document": {"handouts": {"h": {"audience": {"scope": "all"}}}}, "handouts": {"h": {"audience": {"scope": "all"}}}})",
         R"({"scope":"gm"})"},
        {"4: a differing audience is published",
         R"({"base_document": {"handouts": {"h": {"audience": {"scope": "gm"}}}}, "handouts": {"h": {"audience": {"scope": "all"}}}})",
         R"({"scope":"all"})"},
        {"4: the base document wins over the document",
         R"({"base_document": {"handouts": {"h": {"audience": {"scope": "all"}}}}, "document": {"handouts": {"h": {}}},
             "handouts": {"h": {"audience": {"scope": "all"}}}})",
         R"({"scope":"gm"})"},
        {"4: a document handout without audience and a stored one",
         R"({"document": {"handouts": {"h": {}}}, "handouts": {"h": {"audience": {"scope": "owner"}}}})",
         R"({"scope":"owner"})"},
        {"5: a scoped audience is published", R"({"handouts": {"h": {"audience": {"scope": "owner"}}}})",
         R"({"scope":"owner"})"},
        {"5: nothing at all is GM-only", R"({"handouts": {"h": {"audience": {}}}})", R"({"scope":"gm"})"},
        {"not stored", R"({"handouts": {"x": {}}})", R"({"scope":"gm"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the id is passed, so everything else is read from the state.
        EXPECT_EQ(compact(visible_handouts(json(c.state), json(R"({"id": "h"})"))), c.effective);
    }
    // The number 5 does not match the key "5", so the handout counts as not stored and gets the
    // GM-only answer.
    EXPECT_EQ(compact(visible_handouts(json(R"({"handouts": {"5": {}}})"), json(R"({"id": 5})"))), R"({"scope":"gm"})");
}

// The effective audience admits only those whom both sides admit. Lists p1, p2 and p2, p3 leave
// p2, but a GM is left out of the computed list, so with p2 as GM it ends up empty. "all" gives
// way to the other side, and "gm" on either side wins.
TEST(VisibleHandouts, CombinationWithTheAccessEntry) {
    const char* participants = R"("participants": {"p1": {"id": "p1"}, "p2": {"id": "p2"}, "p3": {"id": "p3"}})";
    const char* participants_gm = R"("participants": {"p1": {"id": "p1"}, "p2": {"id": "p2", "role": "gm"}, "p3": {"id": "p3"}})";
    // Builds a state from JSON fragments. The marker makes the own audience count as it stands,
    // without the older publishing rules, so the rows test the combination alone. The owner is p3
    // throughout.
    auto state = [](const char* people, const char* base, const char* entry) {
        // Starting from a std::string makes + join text; two plain character pointers cannot be
        // added.
        return json(std::string("{") + people + R"(, "handout_sharing_version": 1, "handouts": {"h": {"owner": "p3", "audience": )" +
                    base + R"(}}, "resource_acl": {"handout:h": )" + entry + "}}");
    };
    // p3, the owner, is missing from this list and present in the next. Combined with scope owner,
    // this one therefore gives an empty list and the other gives p3 alone.
    const char* p12 = R"({"scope": "participants", "participant_ids": ["p1", "p2"]})";
    const char* p23 = R"({"scope": "participants", "participant_ids": ["p2", "p3"]})";
    struct Case {
        const char* people;
        const char* base;
        const char* entry;
        const char* effective;
    };
    const std::vector<Case> cases = {
        {participants, p12, p23, R"({"participant_ids":["p2"],"scope":"participants"})"},
        {participants_gm, p12, p23, R"({"participant_ids":[],"scope":"participants"})"},
        {participants, R"({"scope": "all"})", R"({"scope": "owner"})", R"({"scope":"owner"})"},
        {participants, p12, R"({"scope": "all"})", R"({"participant_ids":["p1","p2"],"scope":"participants"})"},
        {participants, p12, R"({"scope": "gm"})", R"({"scope":"gm"})"},
        {participants, R"({"scope": "gm"})", p23, R"({"scope":"gm"})"},
        {participants, p12, R"({"scope": "owner"})", R"({"participant_ids":[],"scope":"participants"})"},
        {participants, R"({"scope": "owner"})", p23, R"({"participant_ids":["p3"],"scope":"participants"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " x " + c.entry);
        EXPECT_EQ(compact(visible_handouts(state(c.people, c.base, c.entry), json(R"({"id": "h"})"))), c.effective);
    }
}

// Earlier audiences are not consulted, unlike in the migration: "all" and a missing audience both
// become "gm". A value that is not an object, such as "odd", is left alone.
TEST(ResetHandoutSharing, MakesEveryHandoutGmOnly) {
    Json state = json(R"({"handouts": {"a": {"audience": {"scope": "all"}}, "b": {}, "c": "odd"}})");
    reset_handout_sharing(state);
    EXPECT_EQ(compact(state), R"({"handout_sharing_version":1,"handouts":{"a":{"audience":{"scope":"gm"}},"b":{"audience":{"scope":"gm"}},"c":"odd"}})");
    // Even with no handouts to change the marker is written, and the null is not turned into an
    // object.
    Json none = json(R"({"handouts": null})");
    reset_handout_sharing(none);
    EXPECT_EQ(compact(none), R"({"handout_sharing_version":1,"handouts":null})");
}

}  // namespace
}  // namespace corvalen::domain

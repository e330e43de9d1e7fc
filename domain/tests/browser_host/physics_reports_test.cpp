// The physics authority, ready reports, physics updates and the author's
// view of them.

#include <gtest/gtest.h>

#include <limits>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/host_physics.h"
#include "host_fixture.h"

namespace corvalen::domain {
namespace {

using testing::dynamic_object;
using testing::json;
using testing::kAuthor;
using testing::open_host;
using testing::trial_state;

// Base instant for most tests. A ready report sent now lives until kT + 6000, so offsets such as
// kT + 5999 probe the edge of that lifetime.
constexpr std::int64_t kT = 10000;

// Builds a participant that is connected, ready and standing in s1, so that candidates differ only
// in role and identity. The id is the key under "participants", while the identity is what callers
// pass to host_physics_ready and what an authority is stored under.
Json player(std::string_view id, std::string_view identity, std::string_view role) {
    Json record = json(R"({"connected": true, "ready": true, "scene_id": "s1", "capabilities": []})");
    record["id"] = id;
    record["identity_id"] = identity;
    record["role"] = role;
    record["display_name"] = id;
    return record;
}

// Adds a single dynamic body, "ball", to s1. Without a body the scene gets no authority, so tests
// that need one start from this state rather than from a plain open_host().
Json physics_state() {
    Json state = trial_state();
    state["document"]["objects"]["ball"] = dynamic_object("ball", "s1", 1.0);
    return state;
}

// Reads the revision from the host's present state, so a payload must be built after the state
// edits it is meant to match. The result is dereferenced directly: the scene has to be one for
// which physics_bodies succeeds.
std::string revision_of(BrowserHost& host, const SceneKey& scene, std::int64_t now) {
    return physics_bodies(host.physics, *host.state, scene, now, host.rules)->revision;
}

// A report the host accepts from an eligible reporter. Tests for refusals start from this and
// spoil a single field, for example the revision, or state_epoch as 1.0 instead of the integer 1.
Json ready_payload(BrowserHost& host, std::int64_t now) {
    return Json::object({{"ready", true}, {"revision", revision_of(host, "s1", now)}, {"scene_id", "s1"},
                         {"state_epoch", 1}});
}

// The author reports ready and becomes the authority of s1.
std::string make_authority(BrowserHost& host, std::int64_t now = kT) {
    // Besides accepting the report, the host must answer true, meaning that the authority changed.
    // The check is EXPECT because gtest's ASSERT macros need a void function. The returned
    // generation has to accompany later updates.
    auto changed = host_physics_ready(host, kAuthor, ready_payload(host, now), now);
    EXPECT_TRUE(changed.has_value() && *changed);
    return host.physics.authorities.at("s1").generation;
}

// One object's values in an update, valid as they stand. Only the height varies, so sending the
// same y twice gives an identical entry.
Json entry(double y) {
    Json value = json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                          "velocity": [0, -1, 0], "angular_velocity": [0, 0, 0], "sleeping": false})");
    value["transform"]["position"][1] = y;
    return value;
}

// Takes the generation and sequence from the caller so that tests can send outdated ones, while
// scene, epoch and revision stay current. The revision is taken at kT, so the update should be
// sent at kT as well.
Json update(BrowserHost& host, const std::string& generation, std::uint64_t sequence, Json objects) {
    return Json::object({{"generation", generation},
                         {"objects", std::move(objects)},
                         {"revision", revision_of(host, "s1", kT)},
                         {"scene_id", "s1"},
                         {"sequence", sequence},
                         {"state_epoch", 1}});
}

// All three candidates report before the authority is looked at, and the winner is never the first
// reporter, so arrival order can't explain the result. With the author as "pl", "zzz" is the only
// GM and wins although "aaa" sorts before it.
TEST(PhysicsAuthority, AGmComesFirstThenTheSmallerIdentity) {
    for (const char* author_role : {"gm", "pl"}) {
        Json state = physics_state();
        state["participants"]["p_author"]["role"] = author_role;
        state["participants"]["p_a"] = player("p_a", "aaa", "pl");
        state["participants"]["p_z"] = player("p_z", "zzz", "gm");
        BrowserHost host = open_host(state);
        for (const char* identity : {"aaa", "zzz", "local-author"}) {
            auto payload = ready_payload(host, kT);
            ASSERT_TRUE(host_physics_ready(host, identity, payload, kT)) << identity;
        }
        const auto& authority = host.physics.authorities.at("s1");
        // "zzz" is a GM; with the author a GM too, "local-author" sorts first.
        EXPECT_EQ(authority.identity, std::string(author_role) == "gm" ? "local-author" : "zzz") << author_role;
        EXPECT_EQ(authority.last_sequence, 0U);
        EXPECT_TRUE(authority.generation.starts_with("physics_"));
    }
    // With no GM at all only the identity decides: "aaa" takes over from "local-author" although
    // it reports second.
    Json state = physics_state();
    state["participants"]["p_author"]["role"] = "pl";
    state["participants"]["p_a"] = player("p_a", "aaa", "pl");
    BrowserHost host = open_host(state);
    for (const char* identity : {"local-author", "aaa"}) ASSERT_TRUE(host_physics_ready(host, identity, ready_payload(host, kT), kT));
    EXPECT_EQ(host.physics.authorities.at("s1").identity, "aaa");
}

TEST(PhysicsAuthority, ASignatureChangeGivesANewGenerationAndReportsExpire) {
    BrowserHost host = open_host(physics_state());
    // The report is made at kT, and the refreshes below don't renew it: expiry still falls at kT +
    // 6000, counted from the report.
    const std::string generation = make_authority(host);
    // Nothing changed: same generation, "changed" false.
    EXPECT_FALSE(refresh_physics_authorities(host.physics, *host.state, kT + 1, host.rules));
    EXPECT_EQ(host.physics.authorities.at("s1").generation, generation);
    // The capabilities are part of the signature.
    writable_host_state(host)["participants"]["p_author"]["capabilities"] = Json::array({"session_editor"});
    EXPECT_TRUE(refresh_physics_authorities(host.physics, *host.state, kT + 2, host.rules));
    // The same identity keeps the role but under a new generation, so updates still carrying the
    // old one no longer match.
    EXPECT_NE(host.physics.authorities.at("s1").generation, generation);
    EXPECT_EQ(host.physics.authorities.at("s1").identity, "local-author");
    // Still a candidate at t + 5999, gone at t + 6000.
    refresh_physics_authorities(host.physics, *host.state, kT + 5999, host.rules);
    EXPECT_TRUE(host.physics.authorities.contains("s1"));
    EXPECT_TRUE(refresh_physics_authorities(host.physics, *host.state, kT + 6000, host.rules));
    EXPECT_FALSE(host.physics.authorities.contains("s1"));
    EXPECT_TRUE(host.physics.ready_reports.empty());
}

// A report that was good when made is dropped by the next refresh once its sender or the session
// stops qualifying, and the authority goes with it.
TEST(PhysicsAuthority, IneligibleReportersAndScenesWithoutBodies) {
    struct Case {
        const char* name;
        const char* pointer;
        const char* value;
    };
    // Each case changes one place in the state. The value is JSON text, hence the inner quotes
    // around strings; for a pending teleport even an empty object counts.
    const Case cases[] = {
        {"spectator", "/participants/p_author/role", "\"spectator\""},
        {"teleporting", "/participants/p_author/pending_teleport", "{}"},
        {"moved", "/participants/p_author/scene_id", "\"s2\""},
        {"paused", "/status", "\"paused\""},
    };
    for (const auto& c : cases) {
        BrowserHost host = open_host(physics_state());
        make_authority(host);
        // The edit comes after the author has become the authority, so the case tests withdrawal
        // and not a refused first report. Indexing by pointer also creates the member if it is
        // absent.
        writable_host_state(host)[Json::json_pointer(c.pointer)] = json(c.value);
        refresh_physics_authorities(host.physics, *host.state, kT + 1, host.rules);
        EXPECT_TRUE(host.physics.ready_reports.empty()) << c.name;
        EXPECT_FALSE(host.physics.authorities.contains("s1")) << c.name;
    }
    // Here s1 has no body. The report is kept, yet no authority arises and the answer is false:
    // the flag speaks of the authority, not of the list of reports.
    BrowserHost host = open_host();
    auto changed = host_physics_ready(host, kAuthor, ready_payload(host, kT), kT);
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(*changed);
    EXPECT_EQ(host.physics.ready_reports.size(), 1U);
    EXPECT_TRUE(host.physics.authorities.empty());
}

TEST(PhysicsReady, RefusedReportsWithdrawTheEarlierOne) {
    BrowserHost host = open_host(physics_state());
    make_authority(host);
    // An outdated revision isn't an error. The call succeeds and answers true, because withdrawing
    // the author's report also takes away the authority.
    Json stale = ready_payload(host, kT);
    stale["revision"] = "old";
    auto changed = host_physics_ready(host, kAuthor, stale, kT);
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(host.physics.ready_reports.empty());
    // 1.0 equals 1 as a number, so this is refused only if the type is checked too. No report is
    // left at this point, so the empty list shows that none was added.
    Json epoch_float = ready_payload(host, kT);
    epoch_float["state_epoch"] = 1.0;
    ASSERT_TRUE(host_physics_ready(host, kAuthor, epoch_float, kT));
    EXPECT_TRUE(host.physics.ready_reports.empty());
    // A payload of the wrong shape, with "ready" a string, is answered with an error, unlike the
    // well-formed but outdated reports above.
    EXPECT_EQ(host_physics_ready(host, kAuthor, json(R"({"ready": "yes"})"), kT).error(),
              domain_error("invalid_physics", "物理準備状態が不正です"));
}

// Ten units before the largest int64 the usual lifetime of 6000 would overflow, which is undefined
// for signed integers. The expiry must stop at the maximum instead.
TEST(PhysicsReady, TheLifetimeSaturatesAtTheEndOfTime) {
    BrowserHost host = open_host(physics_state());
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(host_physics_ready(host, kAuthor, ready_payload(host, kLast - 10), kLast - 10));
    EXPECT_EQ(host.physics.ready_reports.at("local-author").expires_at, kLast);
    // At the last instant it has expired.
    refresh_physics_authorities(host.physics, *host.state, kLast, host.rules);
    EXPECT_TRUE(host.physics.ready_reports.empty());
}

TEST(PhysicsUpdate, SequencesAndChecks) {
    BrowserHost host = open_host(physics_state());
    const std::string generation = make_authority(host);
    // Fixes the author, the generation and the time, so the calls below differ only in sequence
    // and objects. The revision is read afresh for each send.
    const auto send = [&](std::uint64_t sequence, Json objects) {
        return host_physics_update(host, kAuthor, update(host, generation, sequence, std::move(objects)), kT);
    };
    // An authority starts with last_sequence 0, and a sent number of 0 is an error rather than a
    // silently ignored repeat.
    EXPECT_EQ(send(0, Json::object()).error(), domain_error("invalid_physics", "物理更新の番号が不正です"));
    // Numbers need only grow, not follow one another: 5 is accepted straight after the initial 0.
    auto first = send(5, Json::object({{"ball", entry(0.5)}}));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(*first);
    EXPECT_EQ(host.state->at("state_revision"), 1);
    EXPECT_EQ(testing::compact(host.state->at("runtime_objects").at("ball").at("velocity")), "[0,-1,0]");
    // A repeated or older number answers false without an error, and its entry is not written: y
    // stays 0.5, not 0.1.
    EXPECT_EQ(send(5, Json::object({{"ball", entry(0.1)}})).value(), false);
    EXPECT_EQ(send(4, Json::object({{"ball", entry(0.1)}})).value(), false);
    EXPECT_EQ(host.state->at("runtime_objects").at("ball").at("transform").at("position")[1], 0.5);
    // The same values again: applied (the sequence moves on), nothing changed.
    EXPECT_EQ(send(6, Json::object({{"ball", entry(0.5)}})).value(), false);
    EXPECT_EQ(host.physics.authorities.at("s1").last_sequence, 6U);
    EXPECT_EQ(host.state->at("state_revision"), 1);
    // An update without objects is valid and changes nothing.
    EXPECT_EQ(send(7, Json::object()).value(), false);

    // None of these 257 ids is a body, yet the complaint is about their count, so the count is
    // checked before the ids. A stranger sending the same load gets "not_member", so membership
    // comes earlier still.
    Json many = Json::object();
    for (int i = 0; i < 257; ++i) many["o" + std::to_string(i)] = entry(0);
    EXPECT_EQ(host_physics_update(host, "stranger", update(host, generation, 8, many), kT).error().code,
              "not_member");
    EXPECT_EQ(send(8, many).error(), domain_error("invalid_physics", "物理更新の個数が不正です"));
    // Another generation is ignored silently.
    EXPECT_EQ(host_physics_update(host, kAuthor, update(host, "physics_old", 9, Json::object()), kT).value(), false);
}

TEST(PhysicsUpdate, EntryValuesAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const char* pointer;
        const char* value;
    };
    // Every case spoils one field of an otherwise valid entry, so the refusal can only come from
    // that field. The scale is measured against the ball's own scale of 1: 1.00002 is off by
    // 0.00002.
    const Case cases[] = {
        {"rotation length 1.01", "/transform/rotation", "[0, 0, 0, 1.01]"},
        {"position 100000.5", "/transform/position", "[100000.5, 0, 0]"},
        {"velocity 100.5", "/velocity", "[0, 100.5, 0]"},
        {"spin 50.5", "/angular_velocity", "[50.5, 0, 0]"},
        {"sleeping a number", "/sleeping", "0"},
        {"scale off by more than 0.00001", "/transform/scale", "[1.00002, 1, 1]"},
        {"scale 0", "/transform/scale", "[0, 1, 1]"},
    };
    for (const auto& c : cases) {
        // A new host for each case keeps sequence 1 unused and "ball" absent from runtime_objects,
        // which the last check of the loop relies on.
        BrowserHost host = open_host(physics_state());
        const std::string generation = make_authority(host);
        Json bad = entry(0);
        bad[Json::json_pointer(c.pointer)] = json(c.value);
        auto answer = host_physics_update(host, kAuthor, update(host, generation, 1, Json::object({{"ball", bad}})), kT);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), domain_error("invalid_physics", "物理更新の値が不正です")) << c.name;
        EXPECT_FALSE(host.state->at("runtime_objects").contains("ball")) << c.name;
    }
    // Values at the limits pass.
    BrowserHost host = open_host(physics_state());
    const std::string generation = make_authority(host);
    // Counterparts to the refused cases: a rotation of length 1.004 passes where 1.01 fails, and a
    // scale off by 0.000009 stays within 0.00001.
    Json edge = entry(0);
    edge["transform"]["position"] = json("[100000, 0, 0]");
    edge["transform"]["rotation"] = json("[0, 0, 0, 1.004]");
    edge["transform"]["scale"] = json("[1.000009, 1, 1]");
    edge["velocity"] = json("[100, 0, 0]");
    ASSERT_TRUE(host_physics_update(host, kAuthor, update(host, generation, 1, Json::object({{"ball", edge}})), kT));
    // The stored scale stays the object's own.
    EXPECT_EQ(testing::compact(host.state->at("runtime_objects").at("ball").at("transform").at("scale")), "[1,1,1]");
    // The first failing id decides: "a" is no body, "ball" is malformed.
    Json bad = entry(0);
    // Both entries are faulty in different ways, so the error code tells which was met first:
    // FORBIDDEN for "a", invalid_physics for "ball".
    bad["sleeping"] = "no";
    EXPECT_EQ(host_physics_update(host, kAuthor,
                                  update(host, generation, 2, Json::object({{"a", entry(0)}, {"ball", bad}})), kT)
                  .error(),
              domain_error("FORBIDDEN", "物理更新の対象外です"));
}

// A dropped item whose world matrix cannot be composed (its parent chain is
// deeper than the session rules allow) fails the settling after the values
// were checked: nothing of the update may stay.
TEST(PhysicsUpdate, AFailedSettlementLeavesNothingBehind) {
    Json state = physics_state();
    Json& objects = state["document"]["objects"];
    const Json still = json(R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})");
    objects["link_0"] = Json::object({{"id", "link_0"}, {"scene_id", "s1"}, {"transform", still}});
    // Links 1 to 130 hang one below the other under link_0, and the item hangs under link_130.
    // Only link_0 names a scene.
    for (int i = 1; i <= 130; ++i) {
        objects["link_" + std::to_string(i)] = Json::object({{"id", "link_" + std::to_string(i)},
                                                             {"parent_id", "link_" + std::to_string(i - 1)},
                                                             {"transform", still}});
    }
    objects["item"] = json(R"({"id": "item", "parent_id": "link_130",
                               "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    state["runtime_objects"]["item"] = json(R"({"item_dropping": true, "item_drop_origin": {"position": [0, 0, 0]}})");
    BrowserHost host = open_host(state);
    const std::string generation = make_authority(host);
    // Guards the test's premise. Were the item not a body of s1, the update would be refused as
    // FORBIDDEN and never reach the settling.
    ASSERT_TRUE(physics_bodies(host.physics, *host.state, "s1", kT, host.rules)->object_ids.contains("item"));
    // A full copy of the state, so the comparison after the failure covers everything and not just
    // the two objects.
    const Json before = *host.state;

    // The ball's entry is valid and comes before the item's, so writing entry by entry would leave
    // the ball at -50 when the item fails.
    auto answer = host_physics_update(
        host, kAuthor, update(host, generation, 3, Json::object({{"ball", entry(-50)}, {"item", entry(-50)}})), kT);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), domain_error("INVALID_HIERARCHY", "物体の階層が深すぎます")) << answer.error().message;
    EXPECT_TRUE(json_equal(*host.state, before));
    // The failed update doesn't use up its number, which is why sequence 3 can be sent again
    // below.
    EXPECT_EQ(host.physics.authorities.at("s1").last_sequence, 0U);
    // The same update without the item is applied.
    auto ball = host_physics_update(host, kAuthor, update(host, generation, 3, Json::object({{"ball", entry(-50)}})), kT);
    ASSERT_TRUE(ball.has_value()) << ball.error().message;
    EXPECT_TRUE(*ball);
    EXPECT_EQ(host.physics.authorities.at("s1").last_sequence, 3U);
}

// Follows the author's view through three stages: bodies without an authority, the author as
// authority, and a body hidden by access rules.
TEST(HostSnapshot, TheAuthorSeesBodiesAndAuthority) {
    BrowserHost host = open_host(physics_state());
    auto before = host_snapshot(host, kAuthor, kT);
    ASSERT_TRUE(before.has_value()) << before.error().message;
    EXPECT_EQ(testing::compact(before->at("physics").at("object_ids")), R"(["ball"])");
    EXPECT_TRUE(before->at("physics").at("generation").is_null());
    EXPECT_TRUE(before->at("physics").at("authority_participant_id").is_null());
    EXPECT_EQ(before->at("physics").at("scene_id"), "s1");
    // The bake key of the active scene is asked once until a change.
    EXPECT_EQ(host.lighting_bake_keys.size(), 1U);

    const std::string generation = make_authority(host);
    auto after = host_snapshot(host, kAuthor, kT);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->at("physics").at("generation"), generation);
    // The snapshot names the authority by participant id, "p_author", whereas the host stores the
    // identity "local-author".
    EXPECT_EQ(after->at("physics").at("authority_participant_id"), "p_author");
    EXPECT_EQ(after->at("physics").at("revision"), revision_of(host, "s1", kT));

    // A body the author may not see hides the authority and the bodies.
    writable_host_state(host)["resource_acl"] =
        json(R"({"object:ball": {"scope": "participants", "participant_ids": [], "include_gm": false}})");
    // The rule lists no participants and excludes GMs, so the ball is hidden from the author too,
    // even though the author was made the authority above.
    auto hidden = host_snapshot(host, kAuthor, kT);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(testing::compact(hidden->at("physics").at("object_ids")), "[]");
    EXPECT_TRUE(hidden->at("physics").at("generation").is_null());
    EXPECT_EQ(host_snapshot(host, "stranger", kT).error().code, "not_member");
}

}  // namespace
}  // namespace corvalen::domain

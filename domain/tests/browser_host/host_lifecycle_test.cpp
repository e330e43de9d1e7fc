/*
 * Checks how a browser host is opened, replaced and ticked, how its state is shared with readers,
 * and which edits raise the physics revision. Tests that expect a refusal call open_browser_host
 * directly, while the others start from the fixture's open_host. Presence samples, lighting keys
 * and the next sweep time lie beside the JSON state in the host, so the tests follow them
 * separately through refusals, replacements and ticks. The last test needs no host: it takes a
 * snapshot of the physics inputs, edits the state and then lets the revision be raised.
 */
#include <gtest/gtest.h>

#include <limits>

#include "corvalen/domain/browser_host.h"
#include "host_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;
using testing::open_host;
using testing::trial_state;

// These three errors share one code and differ only in the message, so the tests compare whole
// errors to tell which check refused.
const DomainError kBadInfo = domain_error("INVALID_SESSION", "セッション情報が不正です");
const DomainError kBadState = domain_error("INVALID_SESSION", "セッションの状態が不正です");
const DomainError kBadHistory = domain_error("INVALID_SESSION", "セッションの履歴が不正です");

TEST(BrowserHostShape, RefusesStatesTheHostCannotWorkOn) {
    struct Case {
        const char* name;
        const char* member;
        const char* value;
        DomainError error;
    };
    const Case cases[] = {
        {"status a number", "status", "3", kBadInfo},
        {"owner missing", "owner", "null", kBadInfo},
        {"leases an array", "leases", "[]", kBadState},
        {"runtime_spawned missing", "runtime_spawned", "null", kBadState},
        {"messages an object", "messages", "{}", kBadHistory},
        {"state_revision -1", "state_revision", "-1", kBadHistory},
        {"state_revision 1.5", "state_revision", "1.5", kBadHistory},
        {"state_epoch a text", "state_epoch", "\"1\"", kBadHistory},
    };
    for (const auto& c : cases) {
        Json state = trial_state();
        // The text null stands for a missing member here: it is erased, not set to a JSON null.
        if (std::string_view(c.value) == "null") {
            state.erase(c.member);
        } else {
            // The value is parsed as JSON, so "\"1\"" becomes a text and -1 a number.
            state[c.member] = json(c.value);
        }
        auto opened = open_browser_host(state, testing::rule_doubles());
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
    }
    EXPECT_EQ(check_session_shape(Json::array(), testing::rule_doubles()).error(), kBadInfo);
    // Opening answers a value that is no object with the lower-case code, while the shape check,
    // called directly on an array, gives kBadInfo with its upper-case one. Code that matches on
    // these must keep them apart.
    for (const char* odd : {"[]", "null", "\"state\"", "7"}) {
        auto opened = open_browser_host(json(odd), testing::rule_doubles());
        ASSERT_FALSE(opened.has_value()) << odd;
        EXPECT_EQ(opened.error().code, "invalid_session") << odd;
    }
    Json failing = trial_state();
    // The shape is fine here, so the refusal comes from the document rules; their text is passed
    // on under invalid_document.
    failing["document"]["fail_with"] = "文書が不正です";
    EXPECT_EQ(open_browser_host(failing, testing::rule_doubles()).error(),
              domain_error("invalid_document", "文書が不正です"));
}

TEST(BrowserHostLifecycle, OpensWithEmptyBookkeepingAndTheEarliestSweep) {
    BrowserHost host = open_host();
    EXPECT_TRUE(host.presence_samples.empty());
    EXPECT_TRUE(host.physics.ready_reports.empty());
    EXPECT_TRUE(host.lighting_bake_keys.empty());
    // No time lies before the smallest value, so the first tick sweeps whatever its clock says.
    EXPECT_EQ(host.next_receipt_sweep_at, std::numeric_limits<std::int64_t>::min());
    // A preview-only state keeps its closed status; others reopen paused.
    Json closed = trial_state();
    closed["status"] = "closed";
    EXPECT_EQ(open_host(closed).state->at("status"), "closed");
    closed.erase("preview_only");
    EXPECT_EQ(open_host(closed).state->at("status"), "paused");
}

TEST(BrowserHostLifecycle, ReplacementKeepsTheSessionAndResetsBookkeeping) {
    BrowserHost host = open_host();
    // Each piece of bookkeeping gets a value that differs from a newly opened host's, so that a
    // reset, or its absence, shows.
    host.presence_samples["p_author"] = Json::object();
    host.lighting_bake_keys["s1"] = std::nullopt;
    host.next_receipt_sweep_at = 5;

    Json other = trial_state();
    other["id"] = "session_2";
    EXPECT_EQ(replace_browser_host_state(host, other).error(),
              domain_error("INVALID_SESSION", "別のセッションの状態では置き換えられません"));
    Json other_owner = trial_state();
    other_owner["owner"] = "someone";
    EXPECT_FALSE(replace_browser_host_state(host, other_owner).has_value());
    // The refused replacements only emptied the cache.
    EXPECT_EQ(host.presence_samples.size(), 1U);
    EXPECT_EQ(host.next_receipt_sweep_at, 5);
    EXPECT_TRUE(host.lighting_bake_keys.empty());
    EXPECT_EQ(host.state->at("id"), "session_1");

    Json renewed = trial_state();
    // Revision 9 tells the new state from the old one, which stands at 0.
    renewed["state_revision"] = 9;
    ASSERT_TRUE(replace_browser_host_state(host, renewed));
    EXPECT_EQ(host.state->at("state_revision"), 9);
    EXPECT_TRUE(host.presence_samples.empty());
    EXPECT_EQ(host.next_receipt_sweep_at, std::numeric_limits<std::int64_t>::min());
}

TEST(BrowserHostLifecycle, AReaderHoldingTheOldStateKeepsIt) {
    BrowserHost host = open_host();
    const std::shared_ptr<const Json> reader = share_host_state(host);
    // The reader still holds the state, so asking for a writable one copies it first and counts
    // the copy. The reference belongs to the new state.
    Json& written = writable_host_state(host);
    written["state_revision"] = 7;
    EXPECT_EQ(reader->at("state_revision"), 0);
    EXPECT_EQ(host.state->at("state_revision"), 7);
    EXPECT_NE(reader.get(), host.state.get());
    EXPECT_EQ(host.state_copies, 1u);
    // Unshared, the state is written in place.
    const Json* before = host.state.get();
    // The reader kept the old object, so the host is the sole holder of its copy and can write
    // without another.
    writable_host_state(host)["state_revision"] = 8;
    EXPECT_EQ(host.state.get(), before);
    EXPECT_EQ(host.state_copies, 1u);

    const std::shared_ptr<const Json> held = share_host_state(host);
    ASSERT_TRUE(replace_browser_host_state(host, trial_state()));
    EXPECT_EQ(held->at("state_revision"), 8);
    EXPECT_EQ(host.state->at("state_revision"), 0);
}

TEST(HostTick, SweepsReceiptsAtMostOnceAMinuteAndSaturates) {
    BrowserHost host = open_host();
    // The first tick sweeps and sets the next time a minute on: 1000 + 60000 = 61000. The tick at
    // 60999 leaves it alone; the one at exactly 61000 sweeps again.
    ASSERT_TRUE(host_tick(host, 1000));
    EXPECT_EQ(host.next_receipt_sweep_at, 61000);
    ASSERT_TRUE(host_tick(host, 60999));
    EXPECT_EQ(host.next_receipt_sweep_at, 61000);
    ASSERT_TRUE(host_tick(host, 61000));
    EXPECT_EQ(host.next_receipt_sweep_at, 121000);
    // A replacement makes the next tick sweep whatever the time.
    ASSERT_TRUE(replace_browser_host_state(host, trial_state()));
    // Times below zero count as well: -5 + 60000 = 59995.
    ASSERT_TRUE(host_tick(host, -5));
    EXPECT_EQ(host.next_receipt_sweep_at, 59995);
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(host_tick(host, kLast));
    // Adding a minute to the largest value would overflow, which is undefined for signed integers,
    // so the next time stays at the maximum.
    EXPECT_EQ(host.next_receipt_sweep_at, kLast);
    // A tick that changes nothing keeps the lighting cache.
    host.lighting_bake_keys["s1"] = std::nullopt;
    auto changed = host_tick(host, kLast);
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(*changed);
    EXPECT_EQ(host.lighting_bake_keys.size(), 1U);
}

TEST(PhysicsInputRevision, RisesOnlyForPhysicsInputs) {
    struct Case {
        const char* name;
        const char* pointer;
        const char* value;
        bool raises;
    };
    const Case cases[] = {
        {"runtime objects alone", "/runtime_objects/x", R"({"transform": {}})", false},
        {"display name", "/participants/p_author/display_name", "\"別名\"", false},
        {"connected flips", "/participants/p_author/connected", "false", true},
        {"new lease", "/leases/l1", R"({"object_ids": ["x"]})", true},
        {"acl", "/resource_acl", R"({"object:x": null})", true},
        {"spawned object", "/runtime_spawned/x", "{}", true},
        {"epoch", "/state_epoch", "2", true},
    };
    for (const auto& c : cases) {
        Json state = trial_state();
        // The snapshot must be taken before the edit, since the raise is decided by comparing the
        // two.
        const Json before = snapshot_physics_inputs(state);
        // A JSON pointer creates the members it lacks, such as the lease l1 in the empty leases.
        state[Json::json_pointer(c.pointer)] = json(c.value);
        bump_physics_revision_if_changed(state, before);
        if (c.raises) {
            // The state starts without a counter, so the first raise gives 1.
            EXPECT_EQ(state.value("_browser_physics_revision", Json()), 1) << c.name;
        } else {
            // Without a raise the member is not even created as 0, so an unrelated edit leaves no
            // trace.
            EXPECT_FALSE(state.contains("_browser_physics_revision")) << c.name;
        }
    }
}

}  // namespace
}  // namespace corvalen::domain

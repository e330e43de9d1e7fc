// The session's event builders against the page's list of what each event
// carries (web/src/editor/event-members.ts, copied to
// web/tests/fixtures/event-content.json): an event built here has exactly
// the payload members the list names, and names an object exactly when
// the list says it does.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/scene_transition.h"
#include "draft_fixture.h"
#include "../automation/gimmick_world.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Reads the whole file named by CORVALEN_EVENT_CONTENT before parsing it. A file that cannot be
// opened raises nothing here: the stream stays empty and json() is handed an empty text.
Json event_table() {
    std::ifstream in(CORVALEN_EVENT_CONTENT);
    std::stringstream text;
    text << in.rdbuf();
    return json(text.str());
}

// Only the top-level member names are gathered; values and nested members play no part. A set
// makes the later comparison independent of the order in which members were written.
std::set<std::string> payload_names(const Json& payload) {
    std::set<std::string> names;
    for (const auto& [key, value] : payload.items()) names.insert(key);
    return names;
}

// A session with a grabbable lantern placed on a socket, for the events
// of taking hold of an object and letting it go.
Json hall_session() {
    // The lantern's parent is the shrine, whose kind is "socket", so taking hold of it also takes
    // it out of a socket. That is how one grab can yield "socket.removed" as well as
    // "interaction.grabbed".
    return json(R"({"leases": {}, "participants": {"p1": {"id": "p1", "role": "pl"}},
        "document": {"root_object_id": "root", "objects": {
            "root": {"id": "root", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
            "shrine": {"id": "shrine", "kind": "socket", "parent_id": "root",
                       "transform": {"position": [1, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
            "lantern": {"id": "lantern", "parent_id": "shrine", "components": {"interaction": {"grabbable": true}},
                        "transform": {"position": [0, 1, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}}}})");
}

// The events a grab of the lantern and its release dispatch, in order.
std::vector<Json> grab_and_release() {
    std::vector<Json> raised;
    EditingServices services = editing_doubles();
    // Stands in for the running of automations: it keeps a copy of each event and reports success,
    // so the lease command carries on. It captures raised by reference, so services must not be
    // used after this function returns.
    services.trigger_automations = [&](Json&, const Json&, const Json& event, std::int64_t) -> std::expected<void, DomainError> {
        raised.push_back(event);
        return {};
    };
    Json state = hall_session();
    const Json player = json(R"({"id": "p1", "role": "pl"})");
    auto lease = apply_lease_command(state, player, "lease.acquire", json(R"({"mode": "grab", "object_ids": ["lantern"]})"),
                                     7, services);
    EXPECT_TRUE(lease.has_value()) << lease.error().message;
    // The function returns a value, so the ASSERT macros, which return nothing, cannot be used
    // here. The early return keeps the lines below from reading a lease that was never granted.
    if (!lease) return raised;
    // The release hands back the token and the generation that the grab answered with, so the two
    // commands must run in this order on the same state.
    Json release = Json::object();
    release["token"] = (*lease)["token"];
    release["generation"] = (*lease)["generation"];
    auto released = apply_lease_command(state, player, "lease.release", release, 8, services);
    EXPECT_TRUE(released.has_value()) << released.error().message;
    return raised;
}

// The event a gimmick's "state.set" raises.
std::optional<Json> state_change() {
    Json state = gimmick_session();
    auto raised = execute_action(state, participant(state, "p_gm"),
                                 json(R"({"type": "state.set", "scope": "session", "key": "bell_count", "value": 1})"), 1,
                                 {});
    EXPECT_TRUE(raised.has_value()) << raised.error().message;
    // Anything but exactly one event counts as a failure: no event or two events both give
    // nullopt, which the test then reports as "was not raised".
    if (!raised || raised->size() != 1) return std::nullopt;
    return raised->front();
}

// Gives the first event of the type, or null if there is none. The pointer leads into the caller's
// vector, so it holds only while that vector lives and is not changed.
const Json* raised_of(const std::vector<Json>& raised, std::string_view type) {
    for (const Json& event : raised) {
        if (event["type"] == type) return &event;
    }
    return nullptr;
}

TEST(EventContent, TheSessionsEventsCarryWhatThePagesListNames) {
    const Json table = event_table();
    const std::vector<Json> held = grab_and_release();
    // Each event is built only when its case is reached, so a failing builder shows up under its
    // own type. The builders that read held capture it by reference, which works because both live
    // until the test ends.
    struct Case {
        const char* type;
        std::function<std::optional<Json>()> build;
    };
    const std::vector<Case> cases = {
        {"scene.activated", [] { return scene_activated_event(json(R"({"scene_id": "scene.hall"})")); }},
        {"timer.elapsed",
         [] { return emit_automation_event(json(R"({"target_object_id": "lamp"})"), "timer_1", "timer.elapsed", Json()).event; }},
        {"animation.finished",
         [] { return emit_automation_event(json(R"({"target_object_id": "door"})"), "anim_1", "animation.finished", Json()).event; }},
        {"state.changed", state_change},
        {"socket.removed", [&] { return raised_of(held, "socket.removed") ? std::optional(*raised_of(held, "socket.removed")) : std::nullopt; }},
        {"interaction.grabbed", [&] { return raised_of(held, "interaction.grabbed") ? std::optional(*raised_of(held, "interaction.grabbed")) : std::nullopt; }},
        {"interaction.released", [&] { return raised_of(held, "interaction.released") ? std::optional(*raised_of(held, "interaction.released")) : std::nullopt; }},
    };
    for (const Case& c : cases) {
        // A type the list lacks ends the test here, before the lookup below could ask for a
        // missing entry.
        ASSERT_TRUE(table.contains(c.type)) << c.type;
        const Json& listed = table[c.type];
        const auto event = c.build();
        ASSERT_TRUE(event.has_value()) << c.type << " was not raised";
        std::set<std::string> expected;
        // Comparing whole sets catches both directions: a member the event has and the list omits
        // fails, and so does a listed member that the event lacks.
        for (const Json& name : listed["payload"]) expected.insert(name.get<std::string>());
        EXPECT_EQ(payload_names((*event)["payload"]), expected) << c.type;
        // The flag is compared for equality, not just required when true: an event with an
        // object_id fails if the list says false.
        const bool names_object = event->contains("object_id");
        EXPECT_EQ(names_object, listed["object_id"].get<bool>()) << c.type;
    }
}

}  // namespace
}  // namespace corvalen::domain

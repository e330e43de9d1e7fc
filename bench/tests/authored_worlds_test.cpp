// The authored worlds of the benchmarks, built as the benchmarks build them
// (bench/fixtures/authored_world.h, the generator run on a new project's
// template, its models uploaded): each is saved through the local API's save
// route, where an author's save meets the document rules and the asset
// checks, and holds exactly the objects its generator promises; the mixed
// worlds then play as the generator says. A rule that changes breaks the
// fixture here, loudly, rather than a benchmark run later.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <map>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "corvalen/domain/browser_host.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "fixtures/authored_world.h"
#include "fixtures/large_project.h"

namespace corvalen::bench {
namespace {

namespace la = local_authoring;

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A new project in a scratch folder whose active draft is `world`, saved
// through the save route.
class AuthoredProject {
public:
    AuthoredProject(AuthoredWorld world, int lights) {
        auto scratch = ScratchFolder::create("corvalen-authored-test");
        if (!scratch) {
            error = scratch.error();
            return;
        }
        folder_.emplace(std::move(*scratch));
        auto created = la::create_project_session(folder_->path() / "p", "作者の世界");
        if (!created) {
            error = la::format_local_error(created.error());
            return;
        }
        la::ProjectSession& s = session.emplace(std::move(*created));
        auto world_id = la::world_id(s);
        if (!world_id) {
            error = la::format_local_error(world_id.error());
            return;
        }
        draft_path = "/api/worlds/" + *world_id + "/drafts/" + s.state.active_draft_id;
        if (auto filled = fill_authored_world(s, world, lights); !filled) {
            error = filled.error();
            return;
        }
        const Json& draft = s.state.drafts.at(s.state.active_draft_id);
        auto saved = la::handle_api_request(s, "POST", draft_path + "/save",
                                            Json::object({{"mode", "update"},
                                                          {"operation_id", "save.authored"},
                                                          {"expected_draft_revision", draft.at("draft_revision")},
                                                          {"document", draft.at("document")}}));
        if (!saved) error = "the save: " + la::format_local_error(saved.error());
    }

    Json request(std::string_view method, std::string_view tail, Json body = nullptr) {
        auto answer = la::handle_api_request(*session, method, draft_path + std::string(tail), std::move(body));
        EXPECT_TRUE(answer.has_value()) << method << " " << tail << ": " << la::format_local_error(answer.error());
        return answer ? std::move(*answer) : Json();
    }

    std::optional<la::ProjectSession> session;
    std::string draft_path;
    std::string error;

private:
    std::optional<ScratchFolder> folder_;
};

struct WorldCase {
    const char* name;
    AuthoredWorld world;
    int lights;
    std::size_t objects;
    std::size_t lamps;   // point lights
    std::size_t bodies;  // dynamic bodies
};

constexpr WorldCase kWorlds[] = {
    {"HarbourTown", AuthoredWorld::HarbourTown, 150, 9497, 150, 40},
    {"HarbourTownDark", AuthoredWorld::HarbourTown, 0, 9347, 0, 40},
    {"HarbourTownThreeHundredLamps", AuthoredWorld::HarbourTown, 300, 9647, 300, 40},
    {"LitSmall", AuthoredWorld::LitSmall, 0, 316, 300, 1},
    {"MixedWorld", AuthoredWorld::MixedWorld, 0, kMixedWorldObjects, 0, 500},
    {"SmallMixedWorld", AuthoredWorld::SmallMixedWorld, 0, kSmallMixedWorldObjects, 0, 1},
    {"SmallTown", AuthoredWorld::SmallTown, 0, 324, 10, 1},
    // The harbour's six lamps and each ship's two lanterns; no bodies.
    {"OneShip", AuthoredWorld::OneShip, 0, 651, 8, 0},
    {"Fleet", AuthoredWorld::Fleet, 0, 4525, 34, 0},
};

void PrintTo(const WorldCase& world, std::ostream* out) { *out << world.name; }

class AuthoredWorlds : public testing::TestWithParam<WorldCase> {};

std::size_t count_kind(const Json& objects, std::string_view kind, std::string_view component = {}) {
    std::size_t n = 0;
    for (const Json& object : objects) {
        if (object.value("kind", "") != kind) continue;
        if (component.empty() || object["components"].contains(component)) ++n;
    }
    return n;
}

TEST_P(AuthoredWorlds, PassesTheSaveAndHoldsItsObjects) {
    AuthoredProject project(GetParam().world, GetParam().lights);
    ASSERT_EQ(project.error, "");
    const Json draft = project.request("GET", "");
    const Json& objects = draft["document"]["objects"];
    EXPECT_EQ(objects.size(), GetParam().objects);
    // Beside the template's sun, the lamps are point lights.
    std::size_t points = 0;
    std::size_t bodies = 0;
    for (const Json& object : objects) {
        if (object.value("kind", "") == "light" && object["components"]["light"]["type"] == "point") ++points;
        const Json& physics = object.value("components", Json::object()).value("physics", Json::object());
        if (physics.value("body_type", "") == "dynamic") ++bodies;
    }
    EXPECT_EQ(points, GetParam().lamps);
    EXPECT_EQ(bodies, GetParam().bodies);
}

INSTANTIATE_TEST_SUITE_P(Each, AuthoredWorlds, testing::ValuesIn(kWorlds),
                         [](const testing::TestParamInfo<WorldCase>& info) { return info.param.name; });

// The mixed world's kinds, counted in what the save kept.
TEST(AuthoredMixedWorld, HoldsTheKindsItsGeneratorNames) {
    AuthoredProject project(AuthoredWorld::MixedWorld, 0);
    ASSERT_EQ(project.error, "");
    const Json document = project.request("GET", "")["document"];
    const Json& objects = document["objects"];
    std::size_t boxes = 0, spheres = 0, cylinders = 0, models = 0, bodies = 0, grabbable = 0, deepest = 0;
    for (const Json& object : objects) {
        const Json& components = object.value("components", Json::object());
        const std::string primitive = components.value("geometry", Json::object()).value("primitive", "");
        const bool dynamic = components.value("physics", Json::object()).value("body_type", "") == "dynamic";
        if (dynamic) ++bodies;
        if (components.value("interaction", Json::object()).value("grabbable", false)) ++grabbable;
        if (components.contains("model")) ++models;
        if (!dynamic && primitive == "box" && object["parent_id"] != "object.root" &&
            object["id"].get<std::string>().starts_with("object.block")) {
            ++boxes;
        }
        if (!dynamic && primitive == "sphere") ++spheres;
        if (primitive == "cylinder") ++cylinders;
        std::size_t depth = 0;
        for (const Json* at = &object; !(*at)["parent_id"].is_null(); at = &objects[(*at)["parent_id"].get<std::string>()]) {
            ++depth;
        }
        deepest = std::max(deepest, depth);
    }
    EXPECT_EQ(boxes, 6000u);
    EXPECT_EQ(spheres, 1000u);
    EXPECT_EQ(cylinders, 1000u);
    EXPECT_EQ(models, 800u);
    EXPECT_EQ(bodies, 500u);
    EXPECT_EQ(grabbable, 41u) << "40 crates to carry and the one ahead of the author";
    EXPECT_EQ(deepest, 3u) << "a block's box: block, quarter, root";
    EXPECT_EQ(count_kind(objects, "trigger", "collision"), 100u);
    EXPECT_EQ(count_kind(objects, "light"), 1u) << "the template's sun alone";
    // Three models, each with its farther level, all assets of the project.
    ASSERT_EQ(document["model_lod_sets"].size(), 3u);
    const Json assets = la::handle_api_request(*project.session, "GET", "/api/assets", nullptr).value_or(Json());
    std::size_t ready = 0;
    for (const Json& asset : assets["assets"]) {
        if (asset["kind"] == "model" && asset["status"] == "ready") ++ready;
    }
    EXPECT_EQ(ready, 6u);
    std::set<std::string> materials;
    for (const Json& object : objects) {
        const Json& material = object.value("components", Json::object()).value("material", Json());
        if (object["id"].get<std::string>().find("_box") != std::string::npos) materials.insert(material.dump());
    }
    EXPECT_EQ(materials.size(), 20u);
}

// The play of a mixed world: the author steps into the area at the start
// point and the gate's timeline starts, and keeps starting again; the crate
// ahead counts a use; the game master's manual runs raise the banner and
// lower it again.
class AuthoredPlay : public testing::TestWithParam<WorldCase> {};

TEST_P(AuthoredPlay, TheGateLoopsTheCrateCountsTheBannerRises) {
    AuthoredProject project(GetParam().world, 0);
    ASSERT_EQ(project.error, "");
    const Json draft = project.request("GET", "");
    const Json epoch =
        project.request("POST", "/preview", Json::object({{"draft_revision", draft["draft_revision"]}}))["state_epoch"];
    int operations = 0;
    const auto command = [&](std::string_view type, Json payload) {
        return project.request("POST", "/preview/commands",
                               Json::object({{"expected_epoch", epoch},
                                             {"operation_id", "op." + std::to_string(++operations)},
                                             {"payload", std::move(payload)},
                                             {"type", type}}));
    };
    const Json generation = command("participant.ready", Json::object())["ack"]["result"]["presence_generation"];
    ASSERT_TRUE(generation.is_string());
    const auto walk = [&](double x, double z) {
        project.request("POST", "/preview/presence",
                        Json::object({{"body", {{"position", {x, 0.0, z}}, {"rotation", {0, 0, 0, 1}}}},
                                      {"head", {{"position", {x, 1.6, z}}, {"rotation", {0, 0, 0, 1}}}},
                                      {"presence_generation", generation},
                                      {"stance", "standing"},
                                      {"state_epoch", epoch}}));
    };
    walk(20.0, 2.0);
    walk(0.0, 2.0);  // the start point, inside the area there
    la::ProjectSession& session = *project.session;
    const auto state = [&]() -> const Json& { return *session.preview_host->state; };
    const auto run_of = [&](std::string_view id) {
        return state().value("timelines", Json::object()).value(std::string(id), Json());
    };
    const auto running = [&](std::string_view id) {
        const Json run = run_of(id);
        return run.is_object() && !run.value("completed", false);
    };
    ASSERT_TRUE(running("timeline.gate_a")) << state().value("automation_logs", Json()).dump();
    EXPECT_FALSE(running("timeline.gate_b"));

    // The host's clock is the caller's: a cycle later the first timeline
    // has started the second, and a cycle after that the first again,
    // ticking every second as the window does. On the mixed world a tick
    // of a Debug build takes seconds (a step there copies the whole
    // session), so it plays the same gimmicks without the clock.
    if (GetParam().world == AuthoredWorld::SmallMixedWorld) {
        const std::int64_t start = wall_ms();
        for (std::int64_t at = start + 1000; at <= start + 8500; at += 1000) {
            ASSERT_TRUE(domain::host_tick(*session.preview_host, at).has_value());
        }
        EXPECT_TRUE(running("timeline.gate_b"));
        EXPECT_FALSE(running("timeline.gate_a"));
        const Json first_run = run_of("timeline.gate_a")["run_id"];
        for (std::int64_t at = start + 9500; at <= start + 17000; at += 1000) {
            ASSERT_TRUE(domain::host_tick(*session.preview_host, at).has_value());
        }
        EXPECT_TRUE(running("timeline.gate_a"));
        EXPECT_NE(run_of("timeline.gate_a")["run_id"], first_run);
    }

    command("interaction.use", Json::object({{"object_id", kUsableCrate}}));
    const auto variable = [&](const char* key) {
        return state().value("variables", Json::object()).value("session", Json::object()).value(key, Json());
    };
    EXPECT_EQ(variable("回数"), 1);

    const auto banner_shown = [&] {
        const Json view = project.request("GET", "/preview/state");
        const Json banner = view.value("objects", Json::object()).value("object.banner", Json::object());
        return banner.value("components", Json::object()).value("visibility", Json::object()).value("render_enabled",
                                                                                                     false);
    };
    EXPECT_FALSE(banner_shown());
    command("automation.run", Json::object({{"automation_id", kManualGimmick}}));
    EXPECT_EQ(variable("祭り"), 1);
    EXPECT_TRUE(banner_shown());
    command("automation.run", Json::object({{"automation_id", kManualLowerGimmick}}));
    EXPECT_FALSE(banner_shown());
}

// On the mixed world, bodies that come to rest inside one of its areas and
// across its edge, reported as the author's page reports them: in updates
// of at most 256 bodies under the generation of the bodies' revision, won
// again with a ready report whenever the revision moves (the gate's
// timeline, the game master's banner shown and hidden), and every body
// reported at rest again after each of those, as a page whose bodies woke
// reports them. Each body enters each area it rests in once, however many
// reports and ticks follow: nobody is near, and nothing moved.
TEST(AuthoredMixedWorld, BodiesThatComeToRestInAndAcrossAnAreaEnterItOnce) {
    AuthoredProject project(AuthoredWorld::MixedWorld, 0);
    ASSERT_EQ(project.error, "");
    const Json draft = project.request("GET", "");
    const Json epoch =
        project.request("POST", "/preview", Json::object({{"draft_revision", draft["draft_revision"]}}))["state_epoch"];
    int operations = 0;
    const auto command = [&](std::string_view type, Json payload) {
        return project.request("POST", "/preview/commands",
                               Json::object({{"expected_epoch", epoch},
                                             {"operation_id", "op." + std::to_string(++operations)},
                                             {"payload", std::move(payload)},
                                             {"type", type}}));
    };
    command("participant.ready", Json::object());
    const Json& objects = draft["document"]["objects"];
    // Where each body comes to rest: the ten over the area of block 45's
    // street (x 9 to 13, z -2.5 to -0.5) half inside it and half across
    // its edge at z -0.5, every other one on the floor where it fell.
    constexpr double kAreaX = 11.0, kAreaEdgeZ = -0.5;
    std::map<std::string, Json> rest;
    for (const auto& [id, object] : objects.items()) {
        if (object.value("components", Json::object()).value("physics", Json::object()).value("body_type", "") != "dynamic") {
            continue;
        }
        const int k = std::stoi(id.substr(std::string("object.body").size()));
        const double radius = object["components"]["geometry"]["size"][0].get<double>() / 2;
        Json position = object["transform"]["position"];
        position[1] = radius;
        if (k < 10) {
            position[0] = kAreaX - 2.0 + (k % 5) * 0.9;
            position[2] = k < 5 ? kAreaEdgeZ - 1.0 : kAreaEdgeZ;
        }
        rest[id] = Json::object({{"angular_velocity", {0, 0, 0}},
                                 {"sleeping", true},
                                 {"transform", {{"position", position}, {"rotation", {0, 0, 0, 1}},
                                                {"scale", object["transform"]["scale"]}}},
                                 {"velocity", {0, 0, 0}}});
    }
    ASSERT_EQ(rest.size(), 500u);

    // The page: ready for the bodies' revision of the newest view, then
    // updates under the generation that answer gives it.
    Json physics = project.request("GET", "/preview/state")["physics"];
    std::uint64_t sequence = 0;
    const auto seen = [&](const Json& answer) {
        if (answer.contains("state")) physics = answer["state"]["physics"];
    };
    const auto ready = [&] {
        seen(project.request("POST", "/preview/physics-ready",
                             Json::object({{"ready", true}, {"revision", physics["revision"]},
                                           {"scene_id", physics["scene_id"]}, {"state_epoch", epoch}})));
        sequence = 0;
    };
    // Every body in `pose_of(id)`, 256 an update; an update passed over for
    // a new revision is sent again once the page is the authority again.
    const auto report = [&](const std::function<Json(const std::string&)>& pose_of) {
        std::vector<std::string> ids;
        for (const auto& [id, entry] : rest) ids.push_back(id);
        for (std::size_t at = 0, tries = 0; at < ids.size() && tries < 40; ++tries) {
            if (!physics["generation"].is_string()) ready();
            Json chunk = Json::object();
            for (std::size_t i = at; i < ids.size() && chunk.size() < 256; ++i) chunk[ids[i]] = pose_of(ids[i]);
            const Json generation = physics["generation"];
            const Json answer = project.request(
                "POST", "/preview/physics-update",
                Json::object({{"generation", generation}, {"objects", chunk}, {"revision", physics["revision"]},
                              {"scene_id", physics["scene_id"]}, {"sequence", ++sequence}, {"state_epoch", epoch}}));
            seen(answer);
            seen(project.request("POST", "/preview/tick", Json::object()));
            if (answer["state"]["physics"]["generation"] != generation) continue;
            at += chunk.size();
        }
    };
    // Falling from where the world puts them, then at rest.
    report([&](const std::string& id) {
        Json falling = rest[id];
        falling["sleeping"] = false;
        falling["transform"]["position"] = objects[id]["transform"]["position"];
        falling["velocity"] = {0, -3, 0};
        return falling;
    });
    report([&](const std::string& id) { return rest[id]; });
    // The banner shown and hidden: each a new revision of the bodies, after
    // which the page hears every body at rest again.
    for (int round = 0; round < 4; ++round) {
        command("automation.run", Json::object({{"automation_id", round % 2 == 0 ? kManualGimmick : kManualLowerGimmick}}));
        report([&](const std::string& id) { return rest[id]; });
    }
    for (int i = 0; i < 5; ++i) project.request("POST", "/preview/tick", Json::object());

    // Each body's entries into each area, from the events the play recorded.
    std::map<std::pair<std::string, std::string>, int> entries;
    for (const auto& [key, record] : (*project.session->preview_host->state)["external_events"].items()) {
        const Json& event = record["event"];
        if (event.value("type", "") != "area.entered" || !event["payload"].contains("object_id")) continue;
        ++entries[{event["payload"]["area_object_id"].get<std::string>(), event["payload"]["object_id"].get<std::string>()}];
    }
    int into_the_street = 0;
    for (const auto& [pair, count] : entries) {
        EXPECT_EQ(count, 1) << pair.second << " entered " << pair.first << " " << count << " times";
        if (pair.first == "object.area045") ++into_the_street;
    }
    EXPECT_EQ(into_the_street, 10) << "the ten bodies at rest in and across the street's area";
}

constexpr WorldCase kPlayed[] = {
    {"SmallMixedWorld", AuthoredWorld::SmallMixedWorld, 0, kSmallMixedWorldObjects, 0, 1},
    {"MixedWorld", AuthoredWorld::MixedWorld, 0, kMixedWorldObjects, 0, 500},
};

INSTANTIATE_TEST_SUITE_P(Each, AuthoredPlay, testing::ValuesIn(kPlayed),
                         [](const testing::TestParamInfo<WorldCase>& info) { return info.param.name; });

}  // namespace
}  // namespace corvalen::bench

/*
 * Checks saving a scene to the library and inserting it elsewhere against randomly generated
 * worlds, then against one hand-built world with many automations. A seeded generator yields a
 * source and a target document; a scene is saved from the source into a snapshot, and the snapshot
 * is inserted into the target. One test replays the returned operations through the draft rules
 * and expects the returned document. The other two run the same insert along two gating paths and
 * expect identical text. Counters kept along the random runs make a test fail if its seeds stop
 * producing the cases it is meant to cover.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/scene_library.h"
#include "authoring/scene_library/scene_library_internal.h"
#include "scene_library_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Random small worlds: a few scenes, objects in them or in none, handouts,
// a script naming some ids in literals and comments, and automations that
// stay inside their scene or reach into another.
class WorldMaker {
public:
    // The seed fixes every later draw, so a seed printed by a failing check is enough to rebuild
    // the same worlds.
    explicit WorldMaker(std::uint32_t seed) : random_(seed) {}

    // Each call goes on drawing from the same random stream, so a second call on one maker gives a
    // different world and the order of calls matters. The prefix keeps ids apart: "o0" in one
    // world is "t_o0" in the other.
    Json make(const std::string& prefix, bool allow_no_scene) {
        Json document = world_document();
        document["objects"]["root"]["transform"] = transform();
        const int scenes = pick(allow_no_scene ? 0 : 1, 3);
        std::vector<std::string> scene_ids;
        for (int i = 0; i < scenes; ++i) {
            const std::string id = prefix + "s" + std::to_string(i);
            Json preset = Json::object();
            preset["id"] = id;
            preset["title"] = "場面" + std::to_string(i);
            // About a third of the scenes carry no order at all. The rest get an integer from -3
            // to 9 or a quarter step from 0 to 10, such as 7 / 4.0 = 1.75, and two scenes may
            // share a value.
            if (chance(0.7)) preset["order"] = chance(0.5) ? Json(pick(-3, 9)) : Json(pick(0, 40) / 4.0);
            document["scene_presets"][id] = std::move(preset);
            scene_ids.push_back(id);
        }
        if (!scene_ids.empty()) document["initial_scene_id"] = scene_ids.front();

        std::vector<std::string> object_ids;
        std::vector<std::string> object_scene;  // "" for none
        const int objects = pick(0, 7);
        for (int i = 0; i < objects; ++i) {
            const std::string id = prefix + "o" + std::to_string(i);
            Json object = Json::object();
            object["transform"] = transform();
            std::string parent = "root";
            std::string scene;
            // Parents come only from objects already made, so the tree cannot contain a cycle. A
            // child gets no scene_id of its own; its parent's scene is only noted in object_scene,
            // so that its own children can pick it up in turn.
            if (!object_ids.empty() && chance(0.4)) {
                const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(object_ids.size()) - 1));
                parent = object_ids[at];
                scene = object_scene[at];
            } else if (!scene_ids.empty() && chance(0.7)) {
                scene = scene_ids[static_cast<std::size_t>(pick(0, static_cast<int>(scene_ids.size()) - 1))];
                object["scene_id"] = scene;
            }
            add_object(document, id, compact(object), parent);
            object_ids.push_back(id);
            object_scene.push_back(scene);
        }

        std::vector<std::string> handouts;
        for (int i = 0, n = pick(0, 2); i < n; ++i) {
            const std::string id = prefix + "h" + std::to_string(i);
            add_entry(document, "handouts", id, R"({"title": "資料", "body": "本文"})");
            handouts.push_back(id);
        }
        std::string script_id;
        if (chance(0.6)) {
            script_id = prefix + "l0";
            std::string source = "local x = 1\n";
            // Each handout id lands either in a string literal or behind a Lua comment mark, so a
            // script can mention an id without using it.
            for (const std::string& handout : handouts) source += chance(0.5) ? "x = '" + handout + "'\n" : "-- '" + handout + "'\n";
            if (!object_ids.empty() && chance(0.5)) source += "local o = \"" + object_ids.back() + "\"\n";
            // The event name matches the custom trigger that automations may get below.
            if (chance(0.5)) source += "emit('custom.bell')\n";
            Json script = Json::object();
            script["source"] = source;
            add_entry(document, "lua_scripts", script_id, compact(script));
        }

        // Every automation names a scene, so a world without scenes gets none. The guard also
        // keeps pick from being called with an upper bound of -1.
        if (!scene_ids.empty()) {
            for (int i = 0, n = pick(0, 4); i < n; ++i) {
                const std::string id = prefix + "a" + std::to_string(i);
                Json automation = Json::object();
                automation["title"] = "仕掛け" + std::to_string(i);
                automation["scene_id"] = scene_ids[static_cast<std::size_t>(pick(0, static_cast<int>(scene_ids.size()) - 1))];
                automation["trigger"] = chance(0.5) ? json(R"({"type": "manual.triggered"})") : json(R"({"type": "custom.bell"})");
                automation["actions"] = Json::array();
                automation["capabilities"] = json(R"({"actions": [], "objects": []})");
                if (!object_ids.empty() && chance(0.6)) {
                    // The target is drawn from all objects whatever their scene, which is how an
                    // automation comes to reach outside its own. The capabilities lists are filled
                    // alongside the actions, so they name just what is used.
                    const std::string& target = object_ids[static_cast<std::size_t>(pick(0, static_cast<int>(object_ids.size()) - 1))];
                    automation["actions"].push_back(
                        {{"type", "object.set_visible"}, {"target_object_id", target}, {"visible", chance(0.5)}});
                    automation["capabilities"]["actions"].push_back("object.set_visible");
                    automation["capabilities"]["objects"].push_back(target);
                }
                if (chance(0.5)) {
                    automation["actions"].push_back({{"type", "state.set"}, {"scope", "session"}, {"key", "flag"}, {"value", 1}});
                    automation["capabilities"]["actions"].push_back("state.set");
                }
                if (!script_id.empty() && chance(0.3)) automation["script_id"] = script_id;
                if (chance(0.3)) {
                    automation["condition"] = {{"type", "event.match"}, {"path", "object_id"}, {"op", "eq"}, {"value", "x"}};
                }
                document["automations"][id] = std::move(automation);
            }
        }
        return declare_features(document);
    }

private:
    // Both ends are included, and low must not exceed high; callers that index a list therefore
    // check first that it isn't empty.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // Half of the results are the plain identity. Otherwise positions move in half steps from -4
    // to 4.
    Json transform() {
        Json t = json(kIdentity);
        if (chance(0.5)) return t;
        t["position"] = {pick(-8, 8) / 2.0, pick(-8, 8) / 2.0, pick(-8, 8) / 2.0};
        // Each row has unit length, for example 0.6² + 0.8² = 1, so a rotation adds no scaling of
        // its own.
        static const Json rotations = json(R"([[0, 0, 0, 1], [0, 0.6, 0, 0.8], [0.5, 0.5, 0.5, 0.5], [0, 0, 0.8, 0.6]])");
        t["rotation"] = rotations[static_cast<std::size_t>(pick(0, 3))];
        // Scales run from 0.25 to 2 and never reach zero, so no transform collapses an axis. The
        // uneven branch matters because uneven scale combined with a rotated child is harder to
        // carry over than a uniform one.
        if (chance(0.5)) {
            const double s = pick(1, 8) / 4.0;
            t["scale"] = {s, s, s};
        } else {
            t["scale"] = {pick(1, 8) / 4.0, pick(1, 8) / 4.0, pick(1, 8) / 4.0};
        }
        return t;
    }

    // Shared by all draws: adding or removing one shifts everything after it, so the same seed
    // then gives another world. The standard fixes the engine's sequence but not the
    // distributions' results, so worlds can also differ between standard libraries.
    std::mt19937 random_;
};


// An insert reports its result twice, as a finished document and as a list of operations. Applying
// the operations to the untouched target has to arrive at that same document.
TEST(SceneLibraryProperty, SavedScenesInsertedThroughTheDraftRulesGiveTheReturnedDocument) {
    int checked_pairs = 0;
    int with_warnings = 0;
    int with_saved_warnings = 0;
    int with_frames = 0;
    int with_nested_frames = 0;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        WorldMaker maker(seed);
        // The source must hold at least one scene, or there would be nothing to save; the target
        // may have none.
        const Json source = maker.make("", false);
        ASSERT_EQ(check_text(source), "ok") << "seed " << seed << ": " << compact(source);
        const Json target = maker.make("t_", true);
        ASSERT_EQ(check_text(target), "ok") << "seed " << seed << ": " << compact(target);
        // Text copies taken before any call, compared after all scenes of this seed, show that
        // neither saving nor inserting changed its inputs.
        const std::string source_before = compact(source);
        const std::string target_before = compact(target);
        for (const auto& [scene, preset] : source["scene_presets"].items()) {
            auto snapshot = save_scene_to_library(source, scene, real_rules());
            ASSERT_TRUE(snapshot.has_value()) << "seed " << seed << " " << scene << ": " << error_text(snapshot.error());
            EXPECT_EQ(check_text((*snapshot)["document"]), "ok");
            const std::string snapshot_before = compact(*snapshot);
            auto inserted = insert_library_scene(*snapshot, target, Json::object(), real_rules());
            ASSERT_TRUE(inserted.has_value()) << "seed " << seed << " " << scene << ": " << error_text(inserted.error());
            EXPECT_EQ(compact(*snapshot), snapshot_before);
            const Json& merged = (*inserted)["document"];
            EXPECT_EQ(check_text(merged), "ok") << "seed " << seed;
            auto applied = apply_through_draft(target, (*inserted)["operations"]);
            ASSERT_TRUE(applied.has_value()) << "seed " << seed << " " << scene << ": " << error_text(applied.error());
            EXPECT_TRUE(json_equal(*applied, merged))
                << "seed " << seed << " " << scene << "\n" << compact(*applied) << "\n" << compact(merged);
            EXPECT_EQ(check_text(*applied), "ok");
            // Every saved object keeps its world placement.
            for (const auto& [id, object] : (*snapshot)["document"]["objects"].items()) {
                // Inserted objects get new ids, so id_map leads from the saved id to the one in
                // the merged document. The source is looked up by the saved id directly.
                const std::string renamed = (*inserted)["id_map"][id].get<std::string>();
                // Matrices are compared with a tolerance, since composing a different chain of
                // parents rounds differently.
                EXPECT_TRUE(matrices_near(world_matrix(source, id), world_matrix(merged, renamed)))
                    << "seed " << seed << " object " << id;
            }
            ++checked_pairs;
            if (!(*inserted)["warnings"].empty()) ++with_warnings;
            if (!(*snapshot)["warnings"].empty()) ++with_saved_warnings;
            int frames = 0;
            // Generated ids begin with "s", "o" or "t_" plus a short number, so none of them can
            // be mistaken for a frame.
            for (const auto& [id, object] : merged["objects"].items()) frames += id.starts_with("scene_frame_") ? 1 : 0;
            if (frames > 0) ++with_frames;
            if (frames > 1) ++with_nested_frames;
        }
        EXPECT_EQ(compact(source), source_before);
        EXPECT_EQ(compact(target), target_before);
    }
    // The generator reaches every kind of case.
    EXPECT_GT(checked_pairs, 60);
    // Without these lower bounds the checks above could pass while never meeting such a case. The
    // pair count works alike: 60 seeds give at least one scene each, so exceeding 60 needs a
    // source with several scenes.
    EXPECT_GT(with_warnings, 0);
    EXPECT_GT(with_saved_warnings, 0);
    EXPECT_GT(with_frames, 0);
    EXPECT_GT(with_nested_frames, 0);
}

// Ids from a counter, so that two inserts can be compared byte for byte.
scene_library_detail::IdSource counting_ids() {
    // The count is held by a shared pointer, so copies of the returned function continue one
    // sequence. It is also shared by all prefixes: "a" then "b" give "a_1" and "b_2". Each call of
    // counting_ids starts again from zero.
    auto next = std::make_shared<int>(0);
    return [next](std::string_view prefix) { return std::string(prefix) + "_" + std::to_string(++*next); };
}

// The two checks that stand for all the one-at-a-time checks give the same
// insert as checking each automation on its own, with the real rules and
// with rules that also refuse some automations.
TEST(SceneLibraryProperty, GatingShortcutMatchesOneCheckPerAutomation) {
    using scene_library_detail::GatingPath;
    using scene_library_detail::insert_library_scene_with;
    DocumentRules picky = real_rules();
    // The capture keeps its own copy of the real rule, so the replacement can still end by calling
    // it.
    picky.validate_world_document = [real = real_rules().validate_world_document](const Json& document) -> RuleResult {
        const Json& automations = member_or_null(document, "automations");
        if (automations.is_object()) {
            for (const auto& [id, automation] : automations.items()) {
                // The id prefix limits the refusal to inserted copies; a target automation such as
                // "t_a1" can bear the same title and must not trip it. A missing enabled member
                // counts as enabled, while a copy that is switched off passes.
                if (id.starts_with("scene_copy") && automation.value("title", "") == "仕掛け1" &&
                    automation.value("enabled", true)) {
                    return std::unexpected(std::string("拒否"));
                }
            }
        }
        return real(document);
    };
    int compared = 0;
    int with_automations = 0;
    int refused_by_rules = 0;
    for (std::uint32_t seed = 100; seed < 140; ++seed) {
        WorldMaker maker(seed);
        const Json source = maker.make("", false);
        const Json target = maker.make("t_", true);
        for (const auto& [scene, preset] : source["scene_presets"].items()) {
            auto snapshot = save_scene_to_library(source, scene, real_rules());
            ASSERT_TRUE(snapshot.has_value());
            // The cast gives both list elements the same pointer-to-const type, which the braced
            // list needs for its type to be deduced.
            for (const DocumentRules* rules : {&real_rules(), static_cast<const DocumentRules*>(&picky)}) {
                // Each insert gets a fresh counter. The outputs can match only if both paths also
                // request their ids in the same order.
                auto shortcut = insert_library_scene_with(*snapshot, target, Json::object(), *rules, counting_ids(),
                                                          GatingPath::Shortcut);
                auto one_by_one = insert_library_scene_with(*snapshot, target, Json::object(), *rules, counting_ids(),
                                                            GatingPath::OneByOne);
                ASSERT_EQ(shortcut.has_value(), one_by_one.has_value()) << "seed " << seed;
                // When the rules refuse the whole insert, both paths must give the same error;
                // such a case isn't counted as compared.
                if (!shortcut) {
                    EXPECT_EQ(shortcut.error(), one_by_one.error());
                    continue;
                }
                EXPECT_EQ(compact(*shortcut), compact(*one_by_one)) << "seed " << seed << " " << scene;
                ++compared;
                if (!(*snapshot)["document"]["automations"].empty()) ++with_automations;
                for (const Json& warning : (*shortcut)["warnings"]) {
                    if (warning["message"].get<std::string>().starts_with("「仕掛け1」")) ++refused_by_rules;
                }
            }
        }
    }
    EXPECT_GT(compared, 40);
    EXPECT_GT(with_automations, 20);
    EXPECT_GT(refused_by_rules, 0);
}

// Many refused automations: the halving runs out of refused groups and the
// rest is checked one at a time; the result still matches.
TEST(SceneLibraryProperty, GatingWithManyRefusedAutomationsMatchesOneCheckPerAutomation) {
    using scene_library_detail::GatingPath;
    using scene_library_detail::insert_library_scene_with;
    Json source = world_document();
    add_entry(source, "scene_presets", "s", R"({"title": "場面"})");
    // The automations have no actions and differ only in number, leaving the refusals below as the
    // one thing that sets them apart.
    for (int i = 0; i < 40; ++i) {
        Json automation = json(R"({"trigger": {"type": "manual.triggered"}, "scene_id": "s", "actions": [],
                                  "capabilities": {"actions": [], "objects": []}})");
        automation["title"] = "仕掛け" + std::to_string(i);
        automation["id"] = "a" + std::to_string(i);
        source["automations"]["a" + std::to_string(i)] = automation;
    }
    declare_features(source);
    auto snapshot = save_scene_to_library(source, "s", real_rules());
    ASSERT_TRUE(snapshot.has_value());
    Json target = world_document();
    declare_features(target);
    // The sets cover no refusal, a single one, the first and last, seven scattered ones, and 17 of
    // the 40.
    for (const auto& refused : std::vector<std::set<int>>{{}, {7}, {0, 39}, {1, 3, 5, 8, 13, 21, 34},
                                                          {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32}}) {
        DocumentRules picky = real_rules();
        picky.validate_world_document = [refused, real = real_rules().validate_world_document](
                                            const Json& document) -> RuleResult {
            for (const auto& [id, automation] : document["automations"].items()) {
                const std::string title = automation.value("title", "");
                if (!id.starts_with("scene_copy") || !automation.value("enabled", true)) continue;
                // The offset is in bytes, not characters: the three-character prefix takes nine in
                // UTF-8, so a title ending in 21 yields 21. The check above skips documents' other
                // automations before their titles are parsed, as stoi throws on text without a
                // number.
                if (refused.contains(std::stoi(title.substr(std::string("仕掛け").size())))) {
                    // The answer covers the document as a whole and doesn't say which automation
                    // caused it, so the insert has to find the culprits by trying smaller
                    // selections.
                    return std::unexpected(std::string("拒否"));
                }
            }
            return real(document);
        };
        auto shortcut =
            insert_library_scene_with(*snapshot, target, Json::object(), picky, counting_ids(), GatingPath::Shortcut);
        auto one_by_one =
            insert_library_scene_with(*snapshot, target, Json::object(), picky, counting_ids(), GatingPath::OneByOne);
        // Refused automations must not make the insert itself fail, however many there are.
        ASSERT_TRUE(shortcut.has_value() && one_by_one.has_value());
        EXPECT_EQ(compact(*shortcut), compact(*one_by_one)) << refused.size();
        // Agreement alone would not show that both paths are right, so the count is pinned too:
        // refusing {0, 39} must give exactly two warnings.
        EXPECT_EQ((*shortcut)["warnings"].size(), refused.size());
    }
}

}  // namespace
}  // namespace corvalen::domain

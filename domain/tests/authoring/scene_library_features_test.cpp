/*
 * Compares a feature tally that is updated one automation at a time with document_features, which
 * recounts the whole document. Both see the same random edits, and their compact texts must match
 * after each step.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "authoring/scene_library/scene_library_internal.h"
#include "scene_library_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;
using scene_library_detail::AutomationFeatureTally;
using scene_library_detail::document_features;

// The tally against a walk of the whole document, while automations are
// replaced one at a time by random forms.
TEST(AutomationFeatureTally, AgreesWithAWalkOfTheWholeDocument) {
    // Besides ordinary lists, the forms hold an action nested in a timeline step, an unknown type,
    // a non-list and null.
    const std::vector<Json> forms = {
        json(R"({"actions": []})"),
        json(R"({"actions": [{"type": "object.set_visible"}, {"type": "state.set"}]})"),
        json(R"({"actions": [{"type": "audio.play"}], "capabilities": {"actions": ["audio.play"]}})"),
        json(R"({"actions": [{"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "effect.play"}}]}]})"),
        json(R"({"actions": [{"type": "scene.activate", "scene_id": "s"}, {"type": "unknown.kind"}]})"),
        json(R"({"actions": "not a list"})"),
        json(R"(null)"),
    };
    // The fixed seed repeats the same sequence on each run, so a reported round and step can be
    // reached again.
    std::mt19937 random(7);
    const auto any_form = [&] { return forms[std::uniform_int_distribution<std::size_t>(0, forms.size() - 1)(random)]; };
    for (int round = 0; round < 40; ++round) {
        Json document = two_scene_world();
        if (round % 3 == 0) document["objects"]["a1"]["components"]["audio"] = json(R"({"asset_id": "x"})");
        if (round % 4 == 0) document["scene_presets"]["s_a"]["enter_actions"] = json(R"([{"type": "presentation.show"}])");
        // The tally must also start from a document without automations. The first edit below then
        // creates the collection.
        if (round % 5 == 0) document.erase("automations");
        const std::string before = compact(document);
        AutomationFeatureTally tally(document);
        EXPECT_EQ(compact(document), before);
        EXPECT_EQ(compact(tally.features()), compact(document_features(document)));
        for (int step = 0; step < 12; ++step) {
            // Twelve steps over six ids repeat an id at least six times, so the tally must take
            // back the old form's features before adding the new ones.
            const std::string id = "auto_" + std::to_string(std::uniform_int_distribution<int>(0, 5)(random));
            const Json form = any_form();
            document["automations"][id] = form;
            tally.set(id, form);
            // Stops at the first mismatch, because later steps build on the same tally.
            ASSERT_EQ(compact(tally.features()), compact(document_features(document))) << "round " << round << " step " << step;
        }
    }
}

}  // namespace
}  // namespace corvalen::domain

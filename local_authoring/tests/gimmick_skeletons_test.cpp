// The gimmicks the editor's gimmicks section makes (web/tests/fixtures/
// gimmick-skeletons.json, which the front end's test keeps equal to what its
// builders make) are accepted by the check every stored draft passes, in a
// new world's document with the fixture's objects, cut-in and script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/validation/action_rules.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::read_text;

Json fixture() {
    return json_text(read_text(std::filesystem::path(CORVALEN_WEB_FIXTURES) / "gimmick-skeletons.json"));
}

// A new world with the fixture's resources and `automations`, its feature
// declarations made as a draft edit makes them.
Json world_with(const Json& fixture, const Json& automations) {
    Json document = default_world_document("ワールド");
    for (const auto& [section, entries] : fixture["document"].items()) {
        if (section == "scene_presets" || !entries.is_object()) continue;
        for (const auto& [id, entry] : entries.items()) document[section][id] = entry;
    }
    for (const auto& [id, automation] : automations.items()) {
        Json stored = automation;
        stored["id"] = id;
        document["automations"][id] = std::move(stored);
    }
    Json features = Json::array();
    for (const auto& feature : validation::collect_document_capabilities(document)) features.push_back(feature);
    document["feature_declarations"] = std::move(features);
    return document;
}

std::string outcome(const Json& document) {
    auto checked = parse_and_check_world_document(document);
    return checked ? "accepted" : checked.error().code + ": " + checked.error().message;
}

TEST(GimmickSkeletons, EveryActionSkeletonIsAccepted) {
    const Json data = fixture();
    ASSERT_EQ(data["action_gimmicks"].size(), 28u);
    for (const auto& [type, automation] : data["action_gimmicks"].items()) {
        EXPECT_EQ(outcome(world_with(data, {{"automation_1", automation}})), "accepted") << type;
    }
}

TEST(GimmickSkeletons, TheGateGimmickAndTheTimelineGimmickAreAccepted) {
    const Json data = fixture();
    EXPECT_EQ(outcome(world_with(data, {{"automation_gate", data["gimmick"]}, {"automation_bell", data["timeline_gimmick"]}})),
              "accepted");
}

// The capabilities are what makes them pass: without the grant the same
// gimmick is refused, so the check above is not vacuous.
TEST(GimmickSkeletons, WithoutItsCapabilitiesTheGateGimmickIsRefused) {
    const Json data = fixture();
    Json gate = data["gimmick"];
    gate["capabilities"]["objects"] = Json::array();
    EXPECT_EQ(outcome(world_with(data, {{"automation_gate", gate}})), "invalid_document: Action対象Objectの許可がありません");
    gate = data["gimmick"];
    gate["capabilities"]["actions"] = {"effect.play"};
    EXPECT_EQ(outcome(world_with(data, {{"automation_gate", gate}})),
              "invalid_document: Action能力が不足しています: object.set_visible");
}

}  // namespace
}  // namespace corvalen::local_authoring

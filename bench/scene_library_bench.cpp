// The personal scene library's domain side. Saving one scene of a
// 10,000-object, 500-automation world, next to one world document check of
// the same world: saving checks the source and the saved document and walks
// the references of everything saved, so it should stay within a few checks.
// Inserting validates the merged document once per inserted automation; the
// insert of a scene with 50, 200 and 500 automations is measured next to one
// check of the merged document it produces.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/domain/world_document_check.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/action_rules.h"

namespace {

using corvalen::Json;
namespace domain = corvalen::domain;

constexpr int kScenes = 4;

Json transform(double x) {
    return {{"position", {x, 1.25, -3.0}}, {"rotation", {0.0, 0.0, 0.6, 0.8}}, {"scale", {1.0, 1.0, 1.0}}};
}

// `objects` objects spread over four scenes in chains of depth ≤ 25 (one
// in ten outside every scene), and `automations` automations, each in the
// scene of the object it hides and with a script every tenth.
Json world(int objects, int automations, const std::string& prefix = "") {
    Json document = {{"schema_version", "1.0.0"}, {"root_object_id", "root"}};
    Json& all = document["objects"];
    all["root"] = {{"id", "root"}, {"kind", "group"}, {"name", "root"}, {"transform", transform(0)}};
    const auto scene_of = [&](int i) { return prefix + "scene_" + std::to_string((i / 10) % kScenes); };
    for (int i = 0; i < objects; ++i) {
        const std::string id = prefix + "obj_" + std::to_string(i);
        Json object = {{"id", id},
                       {"kind", "group"},
                       {"name", "オブジェクト " + std::to_string(i)},
                       {"order", i},
                       {"transform", transform(i * 0.5)}};
        // Chains: object i hangs under object i - 40 (same scene) until the
        // chain is 25 deep; the first of each chain is top-level.
        if (i >= 40 && (i / 40) % 25 != 0) {
            object["parent_id"] = prefix + "obj_" + std::to_string(i - 40);
        } else {
            object["parent_id"] = "root";
            if (i % 10 != 0) object["scene_id"] = scene_of(i);
        }
        all[id] = std::move(object);
    }
    for (int s = 0; s < kScenes; ++s) {
        const std::string id = prefix + "scene_" + std::to_string(s);
        document["scene_presets"][id] = {{"id", id}, {"title", "シーン"}, {"order", s}};
    }
    document["lua_scripts"] = Json::object();
    document["automations"] = Json::object();
    for (int a = 0; a < automations; ++a) {
        const std::string id = prefix + "auto_" + std::to_string(a);
        // An object of scene (a % 4): object indices 10k + 1 .. 10k + 9 with k % 4 == scene.
        const int scene = a % kScenes;
        const int object = ((a / kScenes) * kScenes + scene) * 10 + 1;
        const std::string target = prefix + "obj_" + std::to_string(object % objects);
        Json automation = {{"id", id},
                           {"title", "仕掛け " + std::to_string(a)},
                           {"scene_id", scene_of(object % objects)},
                           {"trigger", {{"type", a % 2 == 0 ? "manual.triggered" : "custom.bell"}}},
                           {"actions",
                            {{{"type", "object.set_visible"}, {"target_object_id", target}, {"visible", false}},
                             {{"type", "state.set"}, {"scope", "session"}, {"key", "k" + std::to_string(a % 7)},
                              {"value", a}}}},
                           {"capabilities", {{"actions", {"object.set_visible", "state.set"}}, {"objects", {target}}}}};
        if (a % 10 == 0) {
            const std::string script = prefix + "lua_" + std::to_string(a);
            document["lua_scripts"][script] = {{"id", script}, {"source", "return '" + target + "' -- 'custom.bell'"}};
            automation["script_id"] = script;
        }
        document["automations"][id] = std::move(automation);
    }
    for (const char* member : {"character_templates", "handouts", "cutins", "asset_refs"}) document[member] = Json::object();
    Json features = Json::array();
    for (const std::string& name : corvalen::validation::collect_document_capabilities(document)) features.push_back(name);
    document["feature_declarations"] = std::move(features);
    return document;
}

const domain::DocumentRules& rules() {
    static const domain::DocumentRules value = domain::validation_document_rules();
    return value;
}

void BM_CheckWorldDocument(benchmark::State& state) {
    const Json document = world(9999, 500);
    for (auto _ : state) {
        auto checked = domain::check_world_document(document, rules());
        if (!checked) state.SkipWithError(checked.error().message.c_str());
        benchmark::DoNotOptimize(checked);
    }
}
BENCHMARK(BM_CheckWorldDocument)->Unit(benchmark::kMillisecond);

void BM_SaveScene(benchmark::State& state) {
    const Json document = world(9999, 500);
    for (auto _ : state) {
        auto saved = domain::save_scene_to_library(document, "scene_1", rules());
        if (!saved) state.SkipWithError(saved.error().message.c_str());
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SaveScene)->Unit(benchmark::kMillisecond);

// A scene with `automations` automations (and 4 × that many objects of
// which a quarter are in the scene) inserted into a 1,000-object draft.
struct InsertCase {
    Json snapshot;
    Json target;
    Json merged;
};

InsertCase insert_case(int automations) {
    InsertCase c;
    const Json source = world(automations * 16, automations * kScenes);
    auto snapshot = domain::save_scene_to_library(source, "scene_1", rules());
    if (snapshot) c.snapshot = std::move(*snapshot);
    c.target = world(1000, 40, "t_");
    auto inserted = domain::insert_library_scene(c.snapshot, c.target, Json::object(), rules());
    if (inserted) c.merged = (*inserted)["document"];
    return c;
}

void BM_InsertScene(benchmark::State& state) {
    const InsertCase c = insert_case(static_cast<int>(state.range(0)));
    state.counters["automations"] = static_cast<double>(c.snapshot["document"]["automations"].size());
    for (auto _ : state) {
        auto inserted = domain::insert_library_scene(c.snapshot, c.target, Json::object(), rules());
        if (!inserted) state.SkipWithError(inserted.error().message.c_str());
        benchmark::DoNotOptimize(inserted);
    }
}
BENCHMARK(BM_InsertScene)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

// The same insert when the merged document refuses one inserted automation:
// the two checks that stand for all of them fail, and every automation is
// checked on its own.
void BM_InsertSceneOneRefused(benchmark::State& state) {
    const InsertCase c = insert_case(static_cast<int>(state.range(0)));
    domain::DocumentRules picky = rules();
    picky.validate_world_document = [real = rules().validate_world_document](const Json& document) -> domain::RuleResult {
        for (const auto& [id, automation] : document["automations"].items()) {
            if (id.starts_with("scene_copy") && automation.value("title", "") == "仕掛け 1" &&
                automation.value("enabled", true)) {
                return std::unexpected(std::string("refused"));
            }
        }
        return real(document);
    };
    for (auto _ : state) {
        auto inserted = domain::insert_library_scene(c.snapshot, c.target, Json::object(), picky);
        if (!inserted) state.SkipWithError(inserted.error().message.c_str());
        if (inserted && (*inserted)["warnings"].size() != 1) state.SkipWithError("expected one refused automation");
        benchmark::DoNotOptimize(inserted);
    }
}
BENCHMARK(BM_InsertSceneOneRefused)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_CheckMergedDocument(benchmark::State& state) {
    const InsertCase c = insert_case(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto checked = domain::check_world_document(c.merged, rules());
        if (!checked) state.SkipWithError(checked.error().message.c_str());
        benchmark::DoNotOptimize(checked);
    }
}
BENCHMARK(BM_CheckMergedDocument)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The two whole-document steps the insert repeats per automation.
void BM_MergedDocumentFeatures(benchmark::State& state) {
    const InsertCase c = insert_case(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(corvalen::validation::collect_document_capabilities(c.merged));
}
BENCHMARK(BM_MergedDocumentFeatures)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ValidateMergedDocument(benchmark::State& state) {
    const InsertCase c = insert_case(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(rules().validate_world_document(c.merged));
}
BENCHMARK(BM_ValidateMergedDocument)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

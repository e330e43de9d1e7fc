// A world document of 10,000 objects: the shape check run on every request
// that touches a document, the typed read, and writing the typed record back
// to JSON and to compact text.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/protocol/documents.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/world_document.h"

namespace {

using corvalen::Json;
namespace protocol = corvalen::protocol;

// Counts the generated objects only; the root is added beside them, so the document holds 10,001.
constexpr int kObjects = 10000;

// Builds the same document on every call, with no randomness, so the benchmarks work on equal
// input. References between its parts resolve: parents, scenes and automation targets all name
// entries made here.
Json world_document() {
    Json objects = Json::object();
    Json root = {{"id", "root"},
                 {"kind", "group"},
                 {"transform",
                  {{"position", {0.0, 0.0, 0.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1.0, 1.0, 1.0}}}}};
    objects["root"] = root;
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "obj_" + std::to_string(i);
        // Kinds, parents, scenes and assets follow from i. The first 100 objects hang on the root
        // and the rest on one of those, 99 children each, so the tree has no cycle. For example,
        // obj_250 is a light under obj_50, in scene_2, with asset_0.
        Json o = {{"id", id},
                  {"kind", i % 3 == 0 ? "mesh" : (i % 3 == 1 ? "light" : "trigger")},
                  {"name", "オブジェクト " + std::to_string(i)},
                  {"parent_id", i < 100 ? "root" : "obj_" + std::to_string(i % 100)},
                  {"order", static_cast<double>(i)},
                  {"scene_id", "scene_" + std::to_string(i % 4)},
                  {"transform",
                   {{"position", {i * 0.5, 1.25, -3.0}},
                    {"rotation", {0.0, 0.0, 0.38268343236508978, 0.92387953251128674}},
                    {"scale", {1.0, 2.0, 1.0}}}},
                  {"components", {{"mesh", {{"asset_id", "asset_" + std::to_string(i % 50)}, {"cast_shadow", true}}}}}};
        objects[id] = std::move(o);
    }
    Json scenes = Json::object();
    // Four scenes, to match the i % 4 in the objects' scene_id.
    for (int s = 0; s < 4; ++s) {
        const std::string id = "scene_" + std::to_string(s);
        scenes[id] = {{"id", id}, {"title", "シーン"}, {"order", static_cast<double>(s)}};
    }
    Json automations = Json::object();
    // Automation a is triggered by obj_a and hides the same object, so kObjects must stay at 200
    // or more for these ids to exist.
    for (int a = 0; a < 200; ++a) {
        const std::string id = "auto_" + std::to_string(a);
        automations[id] = {{"id", id},
                           {"trigger", {{"kind", "interact"}, {"object_id", "obj_" + std::to_string(a)}}},
                           {"actions",
                            {{{"type", "object.set_visible"}, {"target_object_id", "obj_" + std::to_string(a)},
                              {"visible", false}},
                             {{"type", "state.set"}, {"scope", "scene"}, {"key", "k"}, {"value", a}}}}};
    }
    return {{"schema_version", "1.0.0"},
            {"root_object_id", "root"},
            {"objects", std::move(objects)},
            {"scene_presets", std::move(scenes)},
            {"automations", std::move(automations)},
            {"feature_declarations", {"scene.activate"}},
            {"editor_state", {{"camera", {1, 2, 3}}}}};
}

void BM_CheckWorldDocument(benchmark::State& state) {
    // Built before the loop, so only the check is timed, and const, so each pass sees the same
    // input.
    const Json doc = world_document();
    for (auto _ : state) {
        auto r = protocol::world_document_from_value(doc);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_CheckWorldDocument)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteWorldDocument(benchmark::State& state) {
    const Json doc = world_document();
    for (auto _ : state) {
        auto r = protocol::read_world_document_value(doc);
        if (!r) state.SkipWithError(r.error().message.c_str());
        // Writes from the typed record, not from doc, so the timing covers both conversions; no
        // text is produced here.
        Json written = protocol::write_world_document(*r);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ReadAndWriteWorldDocument)->Unit(benchmark::kMillisecond);

// The whole road of a stored document: text in, check, typed read, write, text out.
void BM_WorldDocumentTextRoundTrip(benchmark::State& state) {
    // The text is made once, outside the timing. Each pass parses it anew, so the cost of building
    // the JSON tree is part of the result.
    const std::string text = corvalen::to_compact_json(world_document());
    for (auto _ : state) {
        auto parsed = corvalen::parse_json_value(text);
        auto r = protocol::read_world_document_value(*parsed);
        if (!r) state.SkipWithError(r.error().message.c_str());
        std::string out = corvalen::to_compact_json(protocol::write_world_document(*r));
        benchmark::DoNotOptimize(out);
    }
    // Credits the input text only; the text written at the end of each pass is not added.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WorldDocumentTextRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

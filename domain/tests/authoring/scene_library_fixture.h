/*
 * Builds JSON worlds from a bare document by adding objects and collection entries, with
 * declare_features called last so that the declared list matches the content. Further helpers turn
 * check results, errors and key lists into text for comparison, and apply_through_draft replays an
 * insert's operations through the draft commands. The matrix functions compute world placement
 * independently of the library, so tests can compare an object before and after it is moved.
 */
#pragma once
// Small world documents for the scene library tests, built with the real
// document rules so that every fixture passes the world document check.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/world_document_check.h"
#include "corvalen/validation/action_rules.h"
#include "../json_fixture.h"

namespace corvalen::domain::testing {

// The rules are built on the first call and shared by later ones. A test that needs a different
// rule copies the result and changes its copy.
inline const DocumentRules& real_rules() {
    static const DocumentRules rules = validation_document_rules();
    return rules;
}

// Kept as JSON text so that it can be spliced into a larger literal as well as parsed on its own.
inline constexpr const char* kIdentity = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// A document with the root "root" and empty collections.
inline Json world_document() {
    Json document = Json::object();
    document["schema_version"] = "1.0.0";
    document["root_object_id"] = "root";
    document["objects"]["root"] = json(std::string(R"({"id": "root", "kind": "group", "name": "root", "transform": )") +
                                       kIdentity + "}");
    for (const char* collection : {"scene_presets", "automations", "lua_scripts", "character_templates", "handouts",
                                   "cutins", "asset_refs"}) {
        document[collection] = Json::object();
    }
    // Left empty here. Whoever adds content calls declare_features afterwards.
    document["feature_declarations"] = Json::array();
    return document;
}

// An object under `parent` (the root when empty), with extra members.
inline void add_object(Json& document, std::string_view id, std::string_view extra = "{}",
                       std::string_view parent = "root") {
    Json object = json(extra);
    // The id always comes from the argument, so the member and the map key agree even if the extra
    // text names another id. The members below are only defaults: a kind, name, transform or
    // parent_id in the extra text wins, even when it is null.
    object["id"] = std::string(id);
    if (!object.contains("kind")) object["kind"] = "group";
    if (!object.contains("name")) object["name"] = std::string(id);
    if (!object.contains("transform")) object["transform"] = json(kIdentity);
    if (!object.contains("parent_id")) object["parent_id"] = std::string(parent);
    document["objects"][std::string(id)] = std::move(object);
}

// An entry already stored under this id is replaced, not merged, and a missing collection is
// created by the assignment.
inline void add_entry(Json& document, std::string_view collection, std::string_view id, std::string_view extra) {
    Json entry = json(extra);
    entry["id"] = std::string(id);
    document[std::string(collection)][std::string(id)] = std::move(entry);
}

// Sets the feature declarations the content needs.
inline Json& declare_features(Json& document) {
    // The list is rebuilt from the current content and replaces the old one. Call this again after
    // adding content that needs another feature. The returned reference is the argument itself,
    // which lets a builder end with it.
    Json list = Json::array();
    for (const std::string& name : validation::collect_document_capabilities(document)) list.push_back(name);
    document["feature_declarations"] = std::move(list);
    return document;
}

// Gives "ok" or "code: message", so a failed comparison prints the reason for the refusal.
inline std::string check_text(const Json& document) {
    auto checked = check_world_document(document, real_rules());
    return checked ? std::string("ok") : checked.error().code + ": " + checked.error().message;
}

inline std::string error_text(const DomainError& error) { return error.code + ": " + error.message; }

// Joins the keys in iteration order, and the expected strings in the tests are written in sorted
// order.
inline std::string keys_of(const Json& object) {
    std::string out;
    for (const auto& [key, value] : object.items()) out += (out.empty() ? "" : ",") + key;
    return out;
}

// The target as a draft after the operations went through the draft
// editing rules, in batches of the largest size a command takes.
inline std::expected<Json, DomainError> apply_through_draft(const Json& target, const Json& operations) {
    // The target is copied into the draft, so the caller's document stays as it was. The owner is
    // the same name that is passed as the actor of each command below.
    Json draft = Json::object();
    draft["owner"] = "local-author";
    draft["document"] = target;
    const EditingServices services = draft_session_hooks(real_rules(), [](const Json& document) {
        const auto names = validation::collect_document_capabilities(document);
        return std::vector<std::string>(names.begin(), names.end());
    });
    std::size_t sent = 0;
    int command_number = 0;
    // Operations keep their order across batches, so a parent created in one batch exists when a
    // later batch adds its child. With no operations the loop is skipped and the copy of the
    // target is returned.
    while (sent < operations.size()) {
        Json batch = Json::array();
        while (sent < operations.size() && batch.size() < kMaxEditBatchOperations) batch.push_back(operations[sent++]);
        Json command = Json::object();
        // Each batch gets its own operation_id, counted from insert-1.
        command["operation_id"] = "insert-" + std::to_string(++command_number);
        command["type"] = "edit.batch";
        command["payload"]["operations"] = std::move(batch);
        auto ack = apply_draft_command(draft, "local-author", command, 1'000, services);
        // The first refused batch ends the run, and the half-edited draft is dropped with it.
        if (!ack) return std::unexpected(ack.error());
    }
    return draft["document"];
}

// Two scenes and a third without a title or name; objects in each, one in
// no scene; automations that stay inside, reach out, or emit.
inline Json two_scene_world() {
    Json document = world_document();
    add_entry(document, "scene_presets", "s_a",
              R"({"title": "広間", "order": 0, "__scene_object_ids": ["a1"],
                  "object_overrides": {"a1": {"visible": false}}})");
    add_entry(document, "scene_presets", "s_b", R"({"name": "倉庫", "order": 1})");
    add_entry(document, "scene_presets", "s_c", R"({"order": 2})");
    document["initial_scene_id"] = "s_a";
    // "free" carries no scene_id and hangs under the root, so it belongs to no scene.
    add_object(document, "free");
    add_object(document, "a1", R"({"scene_id": "s_a"})");
    // "a2" has no scene_id of its own and is tied to scene s_a only through its parent a1. "b2"
    // repeats this under b1.
    add_object(document, "a2", "{}", "a1");
    add_object(document, "b1", R"({"scene_id": "s_b"})");
    add_object(document, "b2", "{}", "b1");
    add_entry(document, "handouts", "h_lit", R"({"title": "手紙", "body": "本文"})");
    add_entry(document, "handouts", "h_comment", R"({"title": "メモ", "body": "本文"})");
    // The script names h_lit as a string literal and h_comment only inside a Lua comment, so the
    // two handouts tell a real reference from a mere mention.
    add_entry(document, "lua_scripts", "l_main", R"({"source": "local h = 'h_lit' -- 'h_comment'\nreturn h"})");
    add_entry(document, "automations", "auto_a",
              R"({"title": "扉", "scene_id": "s_a", "trigger": {"type": "manual.triggered"}, "script_id": "l_main",
                  "actions": [{"type": "object.set_visible", "target_object_id": "a1", "visible": false}],
                  "capabilities": {"actions": ["object.set_visible"], "objects": ["a1"]}})");
    // Belongs to s_a but acts on b1, an object of the other scene.
    add_entry(document, "automations", "auto_cross",
              R"({"title": "越境", "scene_id": "s_a", "trigger": {"type": "manual.triggered"},
                  "actions": [{"type": "object.set_visible", "target_object_id": "b1", "visible": false}],
                  "capabilities": {"actions": ["object.set_visible"], "objects": ["b1"]}})");
    add_entry(document, "automations", "auto_sb",
              R"({"name": "倉庫の仕掛け", "scene_id": "s_b", "trigger": {"type": "manual.triggered"},
                  "actions": [], "capabilities": {"actions": [], "objects": []}})");
    // Chains from s_a to auto_sb in s_b, which draws an automation of the other scene into the
    // set. Nothing refers to auto_other.
    add_entry(document, "automations", "auto_link",
              R"({"scene_id": "s_a", "trigger": {"type": "manual.triggered"}, "next_automation_id": "auto_sb",
                  "actions": [], "capabilities": {"actions": [], "objects": []}})");
    add_entry(document, "automations", "auto_other",
              R"({"scene_id": "s_b", "trigger": {"type": "manual.triggered"},
                  "actions": [], "capabilities": {"actions": [], "objects": []}})");
    // Has to follow the last added entry, because the list is collected from the content present
    // at that moment.
    declare_features(document);
    return document;
}

// ---- World placement ----

using Matrix = std::array<double, 16>;  // column-major, translation in 12..14

// Scale acts first, then rotation, then translation. With rotation [0, 0.6, 0, 0.8] and unit
// scale, m[0] is 1 - 2 * 0.36 = 0.28 and m[2] is -2 * 0.48 = -0.96.
inline Matrix matrix_of(const Json& transform) {
    const Json& p = member_or_null(transform, "position");
    const Json& r = member_or_null(transform, "rotation");
    const Json& s = member_or_null(transform, "scale");
    const double x = r[0].get<double>(), y = r[1].get<double>(), z = r[2].get<double>(), w = r[3].get<double>();
    // The quaternion is stored as x, y, z, w and is brought to unit length first, so its length
    // does not leak into the scale. It must not be all zeros.
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    const double qx = x / n, qy = y / n, qz = z / n, qw = w / n;
    const double sx = s[0].get<double>(), sy = s[1].get<double>(), sz = s[2].get<double>();
    // Zero-filled, so the bottom row needs only its last element set.
    Matrix m{};
    m[0] = (1 - 2 * (qy * qy + qz * qz)) * sx;
    m[1] = (2 * (qx * qy + qz * qw)) * sx;
    m[2] = (2 * (qx * qz - qy * qw)) * sx;
    m[4] = (2 * (qx * qy - qz * qw)) * sy;
    m[5] = (1 - 2 * (qx * qx + qz * qz)) * sy;
    m[6] = (2 * (qy * qz + qx * qw)) * sy;
    m[8] = (2 * (qx * qz + qy * qw)) * sz;
    m[9] = (2 * (qy * qz - qx * qw)) * sz;
    m[10] = (1 - 2 * (qx * qx + qy * qy)) * sz;
    m[12] = p[0].get<double>();
    m[13] = p[1].get<double>();
    m[14] = p[2].get<double>();
    m[15] = 1;
    return m;
}

// The product a * b applies b first. Element (row, col) is stored at col * 4 + row, so the sum
// runs along a row of a and down a column of b.
inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    }
    return out;
}

// The object's world matrix through its parent chain.
inline Matrix world_matrix(const Json& document, std::string_view id) {
    // Recursion ends at an object whose parent_id is not text, so the parent chain must not
    // contain a cycle. The parent's matrix goes on the left because the local transform applies
    // first.
    const Json& objects = member_or_null(document, "objects");
    const Json& object = member_or_null(objects, id);
    const Matrix local = matrix_of(member_or_null(object, "transform"));
    if (auto parent = as_text(member_or_null(object, "parent_id"))) return multiply(world_matrix(document, *parent), local);
    return local;
}

// The tolerance is absolute and applies to each element. The first element that differs is named
// in the failure message.
inline ::testing::AssertionResult matrices_near(const Matrix& a, const Matrix& b, double tolerance = 1e-9) {
    for (std::size_t i = 0; i < 16; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) {
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace corvalen::domain::testing

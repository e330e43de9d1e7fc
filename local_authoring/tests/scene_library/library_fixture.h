/*
 * Builds a small project on disk and wraps the local API so that a test can send library requests
 * in one line each. make_library_project creates the session, adds two assets and a mesh object to
 * the draft in memory, and commits, after which other sessions can open the same folder. The
 * resulting LibraryProject keeps the session together with the ids that a save needs. Its helpers
 * send their requests through that one session, and they report an unexpected outcome as a
 * non-fatal test failure, so the test carries on.
 */
#pragma once
// A project whose draft has a scene with a placed model (which depends on a
// second asset), and a small language of library requests through the local
// API, so that the library tests read as transcripts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/protocol/json_digest.h"
#include "test_support.h"

namespace corvalen::local_authoring::testing {

// A value that is no object, a missing key and a value that is no string all give "". A test that
// must tell these apart has to look at the Json itself.
inline std::string text_of(const Json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An asset record of the project, ready, with its file written.
inline void add_ready_asset(ProjectSession& session, const std::string& id, const std::string& kind,
                            const std::string& bytes, Json extra = Json::object()) {
    // Size and hash are taken from the same bytes that are written, so record and file agree. The
    // record is only in memory until the caller commits the state.
    const std::string path = "assets/" + id + ".bin";
    write_text(session.root / path, bytes);
    Json record = Json::object({{"content_hash", sha256_hex(bytes)},
                                {"created_at", 1},
                                {"id", id},
                                {"kind", kind},
                                {"metadata", Json::object()},
                                {"mime_type", "model/gltf-binary"},
                                {"name", id},
                                {"owner", "someone"},
                                {"path", path},
                                {"size", bytes.size()},
                                {"status", "ready"}});
    // Applied last, so a key in extra replaces the default of the same name.
    for (auto& [key, value] : extra.items()) record[key] = value;
    session.state.assets.insert_or_assign(id, std::move(record));
}

struct LibraryProject {
    std::filesystem::path folder;
    ProjectSession session;
    std::string world;
    std::string draft;
    std::string scene;

    // Expects success. The streamed message is evaluated only when the check fails, so error() is
    // not read from a good answer. After a failure the caller gets a null Json.
    Json request(std::string_view method, const std::string& path, Json body = Json::object()) {
        auto answer = handle_api_request(session, method, path, std::move(body));
        EXPECT_TRUE(answer.has_value()) << method << " " << path << ": " << format_local_error(answer.error());
        return answer ? *answer : Json();
    }
    // The mirror of request: it expects a refusal and returns the error for comparison. An
    // unexpected success gives a default error.
    LocalApiError failure(std::string_view method, const std::string& path, Json body = Json::object()) {
        auto answer = handle_api_request(session, method, path, std::move(body));
        EXPECT_FALSE(answer.has_value()) << method << " " << path << " answered " << to_compact_json(*answer);
        return answer ? LocalApiError{} : answer.error();
    }
    // Read from the session at each call, so a body built after a draft change carries the current
    // revision.
    Json draft_revision() { return session.state.drafts.at(draft)["draft_revision"]; }
    // Only builds the body, so a test can add a field such as "folder" before sending it, or send
    // it expecting a refusal.
    Json save_body(const std::string& operation_id, const std::string& name) {
        return Json::object({{"operation_id", operation_id},
                             {"world_id", world},
                             {"draft_id", draft},
                             {"expected_draft_revision", draft_revision()},
                             {"scene_id", scene},
                             {"name", name}});
    }
    // Saves the scene and gives the new entry's view.
    Json save(const std::string& operation_id, const std::string& name = "倉庫") {
        return request("POST", "/api/scene-library", save_body(operation_id, name));
    }
    std::filesystem::path library_root() const { return scene_library_root(session); }
};

// A new project in `dir / name` whose draft's first scene holds a model
// object "crate" using asset "asset_model", which depends on
// "asset_texture". Both assets are ready and their files written.
inline LibraryProject make_library_project(const TempDir& dir, const std::string& name = "p",
                                           const std::optional<std::filesystem::path>& library = std::nullopt) {
    auto created = create_project_session(dir / name, "ライブラリ");
    EXPECT_TRUE(created.has_value()) << format_local_error(created.error());
    // The ids start empty because they are read from the session only after it has been moved into
    // p.
    LibraryProject p{dir / name, std::move(*created), "", "", ""};
    p.session.scene_library_path = library;
    p.world = text_of(p.session.state.world, "id");
    p.draft = p.session.state.active_draft_id;
    add_ready_asset(p.session, "asset_texture", "gltf_dependency", "texture-bytes");
    // The crate names only asset_model, so asset_texture is reached through dependency_asset_ids
    // alone. A save that ignored dependencies would miss it.
    add_ready_asset(p.session, "asset_model", "model", "model-bytes",
                    Json::object({{"dependency_asset_ids", Json::array({"asset_texture"})}}));
    // A reference into the session's state: the crate is added to the draft itself, not to a copy.
    Json& document = p.session.state.drafts.at(p.draft)["document"];
    p.scene = text_of(document, "initial_scene_id");
    const std::string root = text_of(document, "root_object_id");
    document["objects"]["crate"] = Json::object(
        {{"id", "crate"},
         {"kind", "mesh"},
         {"name", "箱"},
         {"parent_id", root},
         {"scene_id", p.scene},
         {"components", Json::object({{"model", Json::object({{"asset_id", "asset_model"}})}})},
         {"transform", Json::object({{"position", Json::array({0, 0, 0})},
                                     {"rotation", Json::array({0, 0, 0, 1})},
                                     {"scale", Json::array({1, 1, 1})}})}});
    // Comes after all the edits, so that a session opened later from the folder sees the crate and
    // both assets.
    auto committed = commit_project_state(p.session.root, p.session.state);
    EXPECT_TRUE(committed.has_value()) << format_local_error(committed.error());
    return p;
}

}  // namespace corvalen::local_authoring::testing

#pragma once
// ProjectState: the whole authored state of one project folder, as stored in
// `.corvalen/project.json` (and, during a commit, in the journal).
//
// The seven maps hold their entries as plain JSON values; reading and writing
// the state never looks inside one. Maps and the folder set are ordered by
// the bytes of their keys.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

using JsonMap = std::map<std::string, Json, std::less<>>;

struct ProjectState {
    std::uint32_t format_version = 1;
    std::uint64_t generation = 0;
    Json world;                   // the world record (an object, or null)
    std::string active_draft_id;  // empty while the project has no draft
    JsonMap drafts;               // draft id -> draft record
    JsonMap versions;             // version id -> saved version record
    bool mirror_versions = false;
    JsonMap assets;  // asset id -> asset record
    JsonMap prefabs;
    JsonMap avatar_sets;
    std::set<std::string> folders;  // asset folder paths
    JsonMap jobs;                   // job id -> export job record
    JsonMap save_operations;        // replay key -> stored outcome
};

// Reads the object form (members by name, unknown members skipped) or the
// array form (members by position). Fails with one serde-style text, for
// example "missing field `world`" or "invalid type: null, expected a map";
// callers report it as invalid_json.
std::expected<ProjectState, std::string> read_project_state(Json value);

// The state as pretty JSON (two-space indent, no final newline), its thirteen
// members in their declared order, every one written every time.
std::string write_project_state(const ProjectState& state);

// Deep copy; spelled out so that callers keeping a copy for restoring after a
// failure say so.
ProjectState clone_project_state(const ProjectState& state);

// serde's description of an offending value in type errors: "null",
// "boolean `true`", "integer `5`", "floating point `2.0`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace corvalen::local_authoring

/*
 * Keeps project state in a map keyed by root path and answers project calls from it, recording the
 * requests and checked documents for a test to inspect. The store hands out projects that hold a
 * reference back to it, so a change a test makes in the store reaches projects that are already
 * open. The registered source creates its projects through the same store and keeps its own list
 * of them. The store must therefore outlive both the projects and the source.
 */
#pragma once
// A small in-memory stand-in for the local API behind an MCP connection, so
// the MCP tests read as sessions (their temporary folders: test_support.h).

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvalen/local_authoring/mcp_connection.h"
#include "test_support.h"

namespace corvalen::local_authoring::testing {

namespace fs = std::filesystem;

// What the fake local API knows of one project folder.
struct FakeWorld {
    // Copied into a project when it is opened. A later change shows in the overview and the index,
    // but not in world_id() of a project already open.
    std::string id;
    std::set<std::string> drafts;
    // An empty string stands for no active draft and is reported as nullopt.
    std::string active_draft;
    // Extra bytes in the overview, to make get_project answers large.
    std::string padding;
};

// Declared ahead because FakeProject holds a reference to it. The methods that use the store's
// members are defined after FakeStore, where its type is complete.
class FakeStore;

class FakeProject : public McpProject {
public:
    FakeProject(FakeStore& store, fs::path root) : store_(store), root_(std::move(root)) {}
    const fs::path& root() const override { return root_; }
    std::expected<std::string, LocalApiError> world_id() const override;
    std::optional<std::string> active_draft_id() const override;
    std::expected<ConnectionOverview, LocalApiError> connection_overview(DraftPermissions& permissions) override;
    std::expected<void, LocalApiError> check_document(const Json& document) override;
    std::expected<Json, LocalApiError> request(std::string_view method, std::string_view path,
                                               const Json& body) override;

private:
    FakeStore& store_;
    fs::path root_;
    // Filled in by FakeStore::open_project through the friendship below; the constructor leaves it
    // empty.
    std::string opened_id_;
    friend class FakeStore;
};

class FakeStore : public McpProjectStore {
public:
    // Lookups compare the path text exactly, so a path that reaches the same folder through a link
    // or ".." finds nothing.
    std::map<std::string, FakeWorld> worlds;  // by canonical root
    std::vector<std::string> requests;        // "METHOD path" of every request
    // request() appends to both lists together, so bodies[i] belongs to requests[i].
    std::vector<Json> bodies;                 // the body of every request
    // Scripted answers by "METHOD path"; {"ok": true} otherwise.
    std::map<std::string, Json> answers;
    std::vector<Json> checked_documents;
    // Used once: the next check_document returns it and clears it.
    std::optional<LocalApiError> next_check_error;
    // Also used once, and it goes before a scripted answer for the same request.
    std::optional<LocalApiError> next_request_error;
    int created = 0;

    // Looks only in the map, not on disk, so a folder that exists but was not added is refused
    // with project_required.
    std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project(const fs::path& root) override {
        const auto it = worlds.find(root.native());
        if (it == worlds.end()) {
            return std::unexpected(api_error("project_required", "制作ツールでプロジェクトを開いてから再試行してください。"));
        }
        auto project = std::make_unique<FakeProject>(*this, root);
        project->opened_id_ = it->second.id;
        return project;
    }
    // The folder is made first because fs::canonical needs a path that exists. The first call
    // yields world_new1 with draft_first active. A second call on the same folder replaces its
    // entry with a new id.
    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_project(const fs::path& folder,
                                                                             std::string_view) override {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(api_error("io_error", ec.message()));
        const auto root = fs::canonical(folder);
        ++created;
        worlds[root.native()] = FakeWorld{"world_new" + std::to_string(created), {"draft_first"}, "draft_first", {}};
        return open_project(root);
    }
    std::expected<Json, LocalApiError> read_project_index(const fs::path& root) override {
        const auto it = worlds.find(root.native());
        if (it == worlds.end()) {
            return std::unexpected(api_error("project_required", "制作ツールでプロジェクトを開いてから再試行してください。"));
        }
        return Json::object({{"id", it->second.id}, {"local", true}});
    }

    // A project folder on disk that the fake knows.
    fs::path add_world(const fs::path& folder, FakeWorld world) {
        fs::create_directories(folder);
        const auto root = fs::canonical(folder);
        worlds[root.native()] = std::move(world);
        // Callers should open the project by this path, since it is the key, and not by the folder
        // they passed in.
        return root;
    }
};

inline std::expected<std::string, LocalApiError> FakeProject::world_id() const { return opened_id_; }

inline std::optional<std::string> FakeProject::active_draft_id() const {
    const auto it = store_.worlds.find(root_.native());
    if (it == store_.worlds.end() || it->second.active_draft.empty()) return std::nullopt;
    return it->second.active_draft;
}

inline std::expected<ConnectionOverview, LocalApiError> FakeProject::connection_overview(
    DraftPermissions& permissions) {
    const auto it = store_.worlds.find(root_.native());
    if (it == store_.worlds.end()) return std::unexpected(api_error("io_error", "No such file or directory"));
    // Both calls take the drafts as they are in the store now, so a draft a test removes after
    // opening is gone from the set used here.
    permissions.prune(it->second.drafts);
    Json overview = Json::object({{"id", it->second.id}, {"path", root_.native()}});
    if (!it->second.padding.empty()) overview["padding"] = it->second.padding;
    return ConnectionOverview{overview, permissions.writable_among(it->second.drafts)};
}

inline std::expected<void, LocalApiError> FakeProject::check_document(const Json& document) {
    // Recorded before the scripted error is looked at, so a refused document is in the list too.
    store_.checked_documents.push_back(document);
    if (store_.next_check_error) {
        // Copied out before the reset, which destroys the stored error.
        auto error = *store_.next_check_error;
        store_.next_check_error.reset();
        return std::unexpected(error);
    }
    return {};
}

// Records the request first, then picks the answer in order: the one-time error, the scripted
// answer for "METHOD path", and last {"ok": true}. A scripted answer stays in place and serves
// repeated requests.
inline std::expected<Json, LocalApiError> FakeProject::request(std::string_view method, std::string_view path,
                                                               const Json& body) {
    const std::string key = std::string(method) + " " + std::string(path);
    store_.requests.push_back(key);
    store_.bodies.push_back(body);
    if (store_.next_request_error) {
        auto error = *store_.next_request_error;
        store_.next_request_error.reset();
        return std::unexpected(error);
    }
    if (const auto it = store_.answers.find(key); it != store_.answers.end()) return it->second;
    return Json::object({{"ok", true}});
}

class FakeSource : public RegisteredProjectSource {
public:
    explicit FakeSource(FakeStore& store, fs::path worlds_folder)
        : store_(store), worlds_folder_(std::move(worlds_folder)) {}
    std::vector<RegisteredProject> entries;
    // Unlike the store's one-time errors, this stays in force until the test clears it.
    std::optional<LocalApiError> list_error;

    std::expected<std::vector<RegisteredProject>, LocalApiError> list_registered() override {
        if (list_error) return std::unexpected(*list_error);
        return entries;
    }
    // The number of entries is added to the folder name, so two projects called "a" go to a-0 and
    // a-1 in a list that starts empty. The new project is put at the front of the list.
    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_registered(std::string_view name) override {
        const auto folder = worlds_folder_ / (std::string(name) + "-" + std::to_string(entries.size()));
        auto project = store_.create_project(folder, name);
        if (!project) return project;
        entries.insert(entries.begin(),
                       RegisteredProject{*(*project)->world_id(), std::string(name), (*project)->root().native()});
        return project;
    }

private:
    FakeStore& store_;
    fs::path worlds_folder_;
};

}  // namespace corvalen::local_authoring::testing

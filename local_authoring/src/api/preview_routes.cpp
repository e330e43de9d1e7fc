// The author's trial play of a draft ("ローカル試遊") and the automation
// console, as routes of the local API. The trial play lives in the
// session's memory: these routes never commit the project or write a file.

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "api/api_internal.h"
#include "api/preview_views.h"
#include "corvalen/domain/automation_console.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::local_authoring {
namespace {

using detail::ApiRequest;
using detail::member_or_null;
using Answer = std::expected<Json, LocalApiError>;

// Every operation of the trial play acts as the local author.
constexpr std::string_view kAuthor = "local-author";
// The name the author goes by in the trial play: that of the owner record a
// new session starts with.
constexpr std::string_view kAuthorName = "GM";

constexpr std::string_view kPreviewClosed = "先にローカル試遊を開始してください。";
constexpr std::string_view kDraftChanged = "下書きが更新されています。読み直してください。";

LocalApiError from_domain(const domain::DomainError& error) { return api_error(error.code, error.message); }

using detail::request_time;

// --- the sources the session rules read of the project ----------------------

// Avatar set id -> {"available", "avatar", "owner_identity_id"}.
Json avatar_set_sources(const ProjectState& project) {
    Json sources = Json::object();
    for (const auto& [id, record] : project.avatar_sets) {
        if (!record.is_object()) continue;
        sources[id] = Json::object({{"available", true}, {"avatar", record}, {"owner_identity_id", kAuthor}});
    }
    return sources;
}

// Usable asset id -> {"builtin", "kind", "owner_identity_id"}; motions also
// by motion asset id -> {"asset_content_hash", "builtin", "duration_ms",
// "owner_identity_id"}.
void add_asset_sources(const ProjectState& project, Json& state) {
    Json uses = Json::object();
    Json motions = Json::object();
    for (const auto& [id, record] : project.assets) {
        if (is_ready_asset(&record) == nullptr) continue;
        const Json& kind = member_or_null(record, "kind");
        uses[id] = Json::object({{"builtin", false}, {"kind", kind}, {"owner_identity_id", kAuthor}});
        if (kind != "avatar_motion") continue;
        motions[id] = Json::object({{"asset_content_hash", member_or_null(record, "content_hash")},
                                    {"builtin", false},
                                    {"duration_ms", member_or_null(member_or_null(record, "metadata"), "duration_ms")},
                                    {"owner_identity_id", kAuthor}});
    }
    state["_asset_use_sources"] = std::move(uses);
    state["avatar_motion_sources"] = std::move(motions);
}

void resolve_project_sources(const ProjectState& project, Json& state) {
    state["_avatar_set_sources"] = avatar_set_sources(project);
    add_asset_sources(project, state);
}

// --- opening ----------------------------------------------------------------

bool plays(const domain::BrowserHost& host, std::string_view draft_id) {
    return domain::as_text(domain::member_or_null(*host.state, "source_draft_id")) == draft_id;
}

const Json* find_draft(const ProjectState& project, std::string_view draft_id) {
    const auto found = project.drafts.find(draft_id);
    return found == project.drafts.end() ? nullptr : &found->second;
}

std::expected<Json, LocalApiError> preview_state(const ProjectSession& session, const std::string& world,
                                                 const std::string& draft_id, const Json& draft,
                                                 const Json& revision) {
    const Json& document = member_or_null(draft, "document");
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_playable_document(session.state, document); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const auto name = domain::as_text(member_or_null(draft, "name")).value_or("ローカル試遊");
    Json state = domain::create_session_state(new_local_id("preview"), world, draft_id, kAuthor, name, document);
    state["preview_only"] = true;
    state["source_draft_id"] = draft_id;
    state["source_draft_revision"] = revision;
    // The author joins the session as any participant does (a rejoin of the
    // owner record creation made). The join gives no connection id: the page
    // is the author's only connection, so its leases need no proof of one.
    if (auto joined = domain::join_participant(state, kAuthor, kAuthorName, "gm"); !joined) {
        return std::unexpected(from_domain(joined.error()));
    }
    resolve_project_sources(session.state, state);
    // The play starts in the first scene as entered: set up from its preset,
    // its sound playing. The session's own set-up only makes it active.
    if (const auto first = domain::as_text(member_or_null(state, "active_scene_id"))) {
        domain::ensure_scene_initialized(state, std::string(*first), request_time());
    }
    return state;
}

// The host that plays the draft at the body's revision: the open one when
// it does, else a new one replacing any other.
std::expected<domain::BrowserHost*, LocalApiError> open_preview(ProjectSession& session, const std::string& world,
                                                                const std::string& draft_id, const Json& body) {
    const Json* draft = find_draft(session.state, draft_id);
    if (draft == nullptr) return std::unexpected(not_found_error());
    const Json& revision = member_or_null(*draft, "draft_revision");
    if (!json_equal(member_or_null(body, "draft_revision"), revision)) {
        return std::unexpected(api_error("conflict", std::string(kDraftChanged)));
    }
    if (session.preview_host && plays(*session.preview_host, draft_id) &&
        json_equal(domain::member_or_null(*session.preview_host->state, "source_draft_revision"), revision)) {
        return session.preview_host.get();
    }
    auto state = preview_state(session, world, draft_id, *draft, revision);
    if (!state) return std::unexpected(std::move(state.error()));
    auto host = domain::open_browser_host(std::move(*state));
    if (!host) return std::unexpected(from_domain(host.error()));
    session.preview_host = std::make_shared<domain::BrowserHost>(std::move(*host));
    return session.preview_host.get();
}

std::expected<domain::BrowserHost*, LocalApiError> open_host_of(ProjectSession& session,
                                                                const std::string& draft_id) {
    if (!session.preview_host || !plays(*session.preview_host, draft_id)) {
        return std::unexpected(api_error("preview_closed", std::string(kPreviewClosed)));
    }
    return session.preview_host.get();
}

// --- answers ----------------------------------------------------------------

// The author's view with the catalogue of the assets the preview may load,
// as `answer`'s member "state" (or the whole answer when `answer` is null).
// With `text` set the answer is written there, the view's gimmick log
// straight from the play's state, and the route answers null; for the
// window, its objects as the window's form has them.
Answer with_view(ProjectSession& session, domain::BrowserHost& host, std::int64_t now, Json answer,
                 ApiRequest& request) {
    auto projected = domain::host_snapshot_in_place(host, kAuthor, now);
    if (!projected) return std::unexpected(from_domain(projected.error()));
    std::string* text = request.answer_text;
    if (text == nullptr || !request.window_held) projected->view["preview_assets"] = draft_asset_use_catalog(session.state);
    if (text == nullptr) {
        Json view = domain::materialize_view(std::move(*projected));
        if (answer.is_null()) return view;
        answer["state"] = std::move(view);
        return answer;
    }
    std::function<void(JsonWriter&, const domain::ProjectedObjectList&)> objects;
    std::function<void(JsonWriter&, const Json&)> revisions;
    std::function<bool(JsonWriter&, std::string_view, const Json&)> members;
    std::function<void(JsonWriter&, std::string_view, const domain::ProjectedMemberValue&)> each;
    std::shared_ptr<const Json> assets;
    std::optional<detail::WindowMembers> shown;
    if (request.window_held) {
        if (!session.preview_views) session.preview_views = std::make_shared<PreviewViewLedger>();
        // The catalogue stands while the project's assets do: shared, not
        // made anew for each answer of the play.
        assets = detail::kept_asset_catalog(*session.preview_views, session.state.assets,
                                            [&] { return draft_asset_use_catalog(session.state); });
        projected->view["preview_assets"] = Json(nullptr);
        request.window_view = detail::next_preview_view_number();
        objects = [&](JsonWriter& out, const domain::ProjectedObjectList& members) {
            request.window_objects = detail::write_window_objects(out, *session.preview_views, session.preview_host,
                                                                  members, *request.window_held, request.window_view);
        };
        revisions = [&](JsonWriter& out, const Json& member) {
            request.window_revisions_since =
                detail::write_window_revisions(out, *session.preview_views, session.preview_host, member, *projected,
                                               *request.window_held, request.window_view);
        };
        members = [&](JsonWriter& out, std::string_view key, const Json& member) {
            if (key == "physics") {
                request.window_bodies_since = detail::write_window_physics(
                    out, *session.preview_views, session.preview_host, member, *request.window_held, request.window_view);
                return true;
            }
            if (key == "preview_assets") {
                request.window_assets_since = detail::write_window_assets(
                    out, *session.preview_views, session.preview_host, assets, *request.window_held, request.window_view);
                return true;
            }
            return false;
        };
        shown.emplace(*session.preview_views, session.preview_host, *request.window_held, request.window_view);
        request.window_members_since = shown->since_held();
        each = [&](JsonWriter& out, std::string_view key, const domain::ProjectedMemberValue& value) {
            shown->write(out, key, value, *projected);
        };
    }
    const auto write_view = [&](JsonWriter& out) {
        domain::write_projected_view(out, *projected, objects, revisions, members, each);
    };
    JsonWriter writer;
    if (answer.is_null()) {
        write_view(writer);
    } else {
        writer.object_with(answer, "state", write_view);
    }
    if (shown) shown->keep();
    *text = writer.take();
    return Json(nullptr);
}

Answer author_view(ProjectSession& session, domain::BrowserHost& host, std::int64_t now, ApiRequest& request) {
    return with_view(session, host, now, Json(nullptr), request);
}

using HostRoute = Answer (*)(ProjectSession&, domain::BrowserHost&, const Json& body, std::int64_t now,
                             ApiRequest& request);

Answer commands_route(ProjectSession& session, domain::BrowserHost& host, const Json& body, std::int64_t now,
                      ApiRequest& request) {
    auto ack = domain::host_apply_operation(host, kAuthor, body, now);
    if (!ack) return std::unexpected(from_domain(ack.error()));
    return with_view(session, host, now, Json::object({{"ack", std::move(*ack)}}), request);
}

Answer presence_route(ProjectSession& session, domain::BrowserHost& host, const Json& body, std::int64_t now,
                      ApiRequest& request) {
    if (auto pose = domain::host_update_pose(host, kAuthor, body, now); !pose) {
        return std::unexpected(from_domain(pose.error()));
    }
    auto changed = domain::host_tick(host, now);
    if (!changed) return std::unexpected(from_domain(changed.error()));
    Json answer = Json::object({{"ok", true}});
    if (!*changed) return answer;
    return with_view(session, host, now, std::move(answer), request);
}

Answer tick_route(ProjectSession& session, domain::BrowserHost& host, const Json&, std::int64_t now,
                  ApiRequest& request) {
    auto changed = domain::host_tick(host, now);
    if (!changed) return std::unexpected(from_domain(changed.error()));
    Json answer = Json::object({{"changed", *changed}});
    if (!*changed) return answer;
    return with_view(session, host, now, std::move(answer), request);
}

Answer physics_ready_route(ProjectSession& session, domain::BrowserHost& host, const Json& body,
                           std::int64_t now, ApiRequest& request) {
    auto changed = domain::host_physics_ready(host, kAuthor, body, now);
    if (!changed) return std::unexpected(from_domain(changed.error()));
    return with_view(session, host, now, Json::object({{"changed", *changed}}), request);
}

Answer physics_update_route(ProjectSession& session, domain::BrowserHost& host, const Json& body,
                            std::int64_t now, ApiRequest& request) {
    auto changed = domain::host_physics_update(host, kAuthor, body, now);
    if (!changed) return std::unexpected(from_domain(changed.error()));
    return with_view(session, host, now, Json::object({{"changed", *changed}}), request);
}

Answer state_route(ProjectSession& session, domain::BrowserHost& host, const Json&, std::int64_t now,
                   ApiRequest& request) {
    return author_view(session, host, now, request);
}

struct PreviewRoute {
    std::string_view method;
    std::string_view name;
    HostRoute run;
};

// The routes under ".../preview/{name}" that need an open trial play.
constexpr std::array<PreviewRoute, 6> kHostRoutes = {{
    {"POST", "commands", commands_route},
    {"POST", "presence", presence_route},
    {"POST", "tick", tick_route},
    {"POST", "physics-ready", physics_ready_route},
    {"POST", "physics-update", physics_update_route},
    {"GET", "state", state_route},
}};

Answer console_route(ProjectSession& session, const std::string& world, const std::string& draft_id,
                     const Json& body) {
    auto host = open_preview(session, world, draft_id, body);
    if (!host) return std::unexpected(std::move(host.error()));
    // The console lends the play's state to its run and puts it back as it
    // was: written in place, not copied.
    auto answer = domain::automation_console(domain::writable_host_state(**host), kAuthor,
                                             member_or_null(body, "event"), request_time());
    if (!answer) return std::unexpected(from_domain(answer.error()));
    return std::move(*answer);
}


enum class PreviewKind { Open, Close, Host, Console };

struct PreviewMatch {
    PreviewKind kind;
    const PreviewRoute* host_route = nullptr;
};

// ".../drafts/{d}/preview" (POST, DELETE), ".../preview/{name}" of the
// table and ".../automation/preview" (POST).
std::optional<PreviewMatch> match_preview(const ApiRequest& request) {
    const auto& s = request.segments;
    if (s.size() < 5 || s.size() > 6 || s[0] != "worlds" || s[2] != "drafts") return std::nullopt;
    const std::string& method = request.method;
    if (s.size() == 5) {
        if (s[4] != "preview") return std::nullopt;
        if (method == "POST") return PreviewMatch{PreviewKind::Open};
        if (method == "DELETE") return PreviewMatch{PreviewKind::Close};
        return std::nullopt;
    }
    if (s[4] == "automation" && s[5] == "preview" && method == "POST") return PreviewMatch{PreviewKind::Console};
    if (s[4] != "preview") return std::nullopt;
    for (const auto& route : kHostRoutes) {
        if (route.name == s[5] && route.method == method) return PreviewMatch{PreviewKind::Host, &route};
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

bool is_preview_request(const ApiRequest& request) { return match_preview(request).has_value(); }

std::optional<Answer> route_preview_request(ProjectSession& session, ApiRequest& request) {
    const auto route = match_preview(request);
    if (!route) return std::nullopt;
    // The trial play is the author's memory only: the project stays as it is.
    request.commits_project = false;
    const auto& s = request.segments;
    auto world = world_id(session);
    if (!world) return std::unexpected(std::move(world.error()));
    if (s[1] != *world) return std::unexpected(not_found_error());
    const std::string& draft_id = s[3];
    switch (route->kind) {
    case PreviewKind::Console:
        return console_route(session, *world, draft_id, request.body);
    case PreviewKind::Close:
        if (session.preview_host && plays(*session.preview_host, draft_id)) session.preview_host.reset();
        return Json::object({{"ok", true}});
    case PreviewKind::Open: {
        auto host = open_preview(session, *world, draft_id, request.body);
        if (!host) return std::unexpected(std::move(host.error()));
        return author_view(session, **host, request_time(), request);
    }
    case PreviewKind::Host:
        break;
    }
    auto host = open_host_of(session, draft_id);
    if (!host) return std::unexpected(std::move(host.error()));
    return route->host_route->run(session, **host, request.body, request_time(), request);
}

std::expected<void, LocalApiError> refresh_preview_after_reload(ProjectSession& session) {
    if (!session.preview_host) return {};
    domain::BrowserHost& host = *session.preview_host;
    const auto draft_id = domain::as_text(domain::member_or_null(*host.state, "source_draft_id"));
    if (!draft_id || find_draft(session.state, *draft_id) == nullptr) {
        session.preview_host.reset();
        return {};
    }
    // Only the sources are compared, so that an unchanged project costs no
    // copy of the session.
    Json sources = Json::object();
    resolve_project_sources(session.state, sources);
    const std::shared_ptr<const Json> held = domain::share_host_state(host);
    bool same = true;
    for (const auto& [key, value] : sources.items()) same = same && json_equal(value, member_or_null(*held, key));
    if (same) return {};
    Json resolved = *held;
    for (auto it = sources.begin(); it != sources.end(); ++it) resolved[it.key()] = std::move(it.value());
    // A state the host refuses leaves it playing the one it has: the trial
    // play goes on with the sources it was opened with.
    (void)domain::replace_browser_host_state(host, std::move(resolved));
    return {};
}

}  // namespace detail
}  // namespace corvalen::local_authoring

#pragma once
// What the route handlers of the local API share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/preview_views.h"
#include "api/record_restore_point.h"
#include "corvalen/domain/document_journal.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/validation/document_edit.h"
#include "json_members.h"
#include "documents/document_texts.h"
#include "project/commit_cache.h"

namespace corvalen::local_authoring {

// The project's files as a session last wrote or read them (the session's
// `known_files`), while its state is exactly what they hold.
struct KnownProjectFiles {
    ProjectFolderStamp stamp;
    detail::SharedProjectTexts texts;
    // Whether the texts were proven on disk at a moment when the stamp was
    // settled: an equal stamp then proves them without a read.
    bool proven_settled = false;
    // Whether the trial play has been given the state since it changed.
    bool preview_refreshed = false;
    // The drafts whose documents, as the files hold them, are known to pass
    // the document rules (their edits were checked), with the counts of the
    // features their entries use: a draft command on one of them checks
    // only what its edit changed.
    std::map<std::string, validation::CapabilityCounts, std::less<>> checked_drafts;
    // The texts of the documents as the files hold them, entry by entry: the
    // next commit writes anew only what changed since (DocumentTexts).
    detail::ProjectDocumentTexts documents;
};

}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring::detail {

// One routed request: the decoded path segments after "/api" and the body.
struct ApiRequest {
    std::string method;  // "HEAD" is routed as "GET"
    std::vector<std::string> segments;
    Json body;
    std::optional<std::span<const std::uint8_t>> raw;
    // Whether the entry commits the project after a changing method; the
    // library's own routes write into the library and leave it alone.
    bool commits_project = true;
    // Set by a route that changes the state in place: after a failure the
    // entry calls it to put the state back as the request found it.
    std::function<void(ProjectState&)> put_back{};
    // Set by the entry for a route that adds, replaces or removes a few
    // drafts or versions (changes_few_records): the route names there each
    // record it changes, and the entry puts back only those after a failure
    // and keeps the texts of all the others.
    std::shared_ptr<RecordRestorePoint> records{};
    // Set by a draft command whose draft's document passed the document
    // rules: the draft and the counts of the features it uses, which the
    // session keeps once the commit has landed.
    std::optional<std::pair<std::string, validation::CapabilityCounts>> checked_draft{};
    // Set by a route whose refusal is itself worth keeping (an upload whose
    // check refused it): the state it left is committed and the refusal
    // answered, instead of the state being put back.
    bool commits_refusal = false;
    // Set by handle_api_request_text: a route whose answer holds the trial
    // play's view writes the whole answer here as text and answers null.
    std::string* answer_text = nullptr;
    // Set by handle_window_request_text: the number of the view the window
    // holds (0: none). A route writing the play's view then writes it in the
    // window's form and sets `window_view` to the view's number, and
    // `window_objects` to how it wrote the objects for the held view.
    std::optional<std::uint64_t> window_held{};
    std::uint64_t window_view = 0;
    detail::WindowObjects window_objects = detail::WindowObjects::Whole;
    // Set when the view's entity revisions were written as a patch against
    // the held view's.
    bool window_revisions_since = false;
    // Set when the bodies of the view's physics were left out as the held
    // view's.
    bool window_bodies_since = false;
    // Set when the view's catalogue of the play's assets was left out as
    // the held view's.
    bool window_assets_since = false;
    // Set when the view's members were written against the held view's
    // (WindowMembers): those it left out are the held view's.
    bool window_members_since = false;
};

// Splits and decodes a request path; invalid_request on a bad path.
std::expected<std::vector<std::string>, LocalApiError> parse_api_path(std::string_view path);

// SHA-256 of `bytes`, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Routes of the drafts and versions of a world; nothing when the path names
// none of them.
std::optional<std::expected<Json, LocalApiError>> route_world_request(ProjectSession& session, ApiRequest& request);
// Routes under "/assets".
std::optional<std::expected<Json, LocalApiError>> route_asset_request(ProjectSession& session, ApiRequest& request);

// Routes under "/scene-library" (every request there is answered) and
// "/asset-folders".
std::optional<std::expected<Json, LocalApiError>> route_scene_library_request(ProjectSession& session,
                                                                              ApiRequest& request);
std::optional<std::expected<Json, LocalApiError>> route_asset_folder_request(ProjectSession& session,
                                                                             ApiRequest& request);

// Routes of the author's trial play of a draft (".../preview...") and of
// the automation console (".../automation/preview"); nothing when the path
// names none of them. None of them commits the project.
std::optional<std::expected<Json, LocalApiError>> route_preview_request(ProjectSession& session, ApiRequest& request);
// Whether the request names one of those routes.
bool is_preview_request(const ApiRequest& request);

// After a reload: closes a trial play whose draft is gone, and gives an open
// one the project's avatar and asset sources anew when they changed.
std::expected<void, LocalApiError> refresh_preview_after_reload(ProjectSession& session);

// The wall-clock time of a request in milliseconds, at most the largest
// signed 64-bit value.
std::int64_t request_time();

// The session's commit: commit_project_state, after which the session knows
// the files it wrote (reload_session_state), with `checked` the drafts whose
// documents it knows to pass the document rules. A failure forgets what it
// knew.
// `documents` holds the texts of the documents kept from the files the
// session knew, where the request changed nothing but what it forgot there;
// the commit writes the rest anew and keeps all of them.
std::expected<void, LocalApiError> commit_session_state(
    ProjectSession& session, std::map<std::string, validation::CapabilityCounts, std::less<>> checked = {},
    ProjectDocumentTexts documents = {});

// POST /worlds/{w}/drafts/{d}/commands: one draft command by the local
// author (the request's body); the draft becomes the active one. It changes
// the state in place and sets the request's `put_back`, which puts back
// what it changed. A resend answered from its record changes nothing, so
// it clears the request's `commits_project`.
std::expected<Json, LocalApiError> handle_draft_command(ProjectSession& session, const std::string& draft_id,
                                                        ApiRequest& request);

// One draft command applied to a draft record by the local author at the
// current time; the draft rules' refusals keep their code and message.
// With `written` set, what a command that succeeded wrote in the document
// is left there (domain::apply_draft_command).
// `checked`, when set, holds the feature counts of a draft whose document is
// known to pass the document rules: the command's check then looks where it
// wrote (domain::EditingServices::checked_document).
std::expected<Json, LocalApiError> apply_local_draft_command(Json& draft, const Json& command,
                                                             domain::DocumentJournal* written = nullptr,
                                                             const validation::CapabilityCounts* checked = nullptr);

// Whether the request is a draft command (POST .../drafts/{d}/commands):
// its route puts back what it changed itself (ApiRequest::put_back), and
// the entry keeps no copy of the state for it.
bool is_draft_command_request(const ApiRequest& request);

// Whether the request is one of the world's routes that add, replace or
// remove a few drafts or versions by name (a draft created, copied, saved
// or deleted, a version saved or deleted): its route names them in the
// request's `records`, and the entry keeps no copy of the state for it.
bool changes_few_records(const ApiRequest& request);

}  // namespace corvalen::local_authoring::detail

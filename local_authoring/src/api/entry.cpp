#include "api/api_internal.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::local_authoring {
namespace detail {
namespace {

constexpr std::string_view kBadPath = "APIのパスが不正です。";
// Longer paths are refused before they are split.
constexpr std::size_t kMaxPathBytes = 4096;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The segment with its %XX escapes decoded; it must then be UTF-8 without
// control characters, and neither "." nor "..".
std::optional<std::string> decode_segment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) return std::nullopt;
        const int hi = hex_value(raw[i + 1]);
        const int lo = hex_value(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (out.empty() || out == "." || out == ".." || !is_valid_utf8(out)) return std::nullopt;
    for (const char c : out) {
        if (is_control(static_cast<unsigned char>(c))) return std::nullopt;
    }
    // U+0080..U+009F are two-byte sequences C2 80..C2 9F.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const auto a = static_cast<unsigned char>(out[i]);
        const auto b = static_cast<unsigned char>(out[i + 1]);
        if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return std::nullopt;
    }
    return out;
}

}  // namespace

std::expected<std::vector<std::string>, LocalApiError> parse_api_path(std::string_view path) {
    const auto bad = [] { return std::unexpected(invalid_request_error(kBadPath)); };
    if (const auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
    if (path.size() > kMaxPathBytes || path.empty() || path.front() != '/') return bad();
    if (path == "/api") return bad();
    if (path.starts_with("/api/")) path.remove_prefix(4);
    path.remove_prefix(1);
    std::vector<std::string> segments;
    while (true) {
        const auto slash = path.find('/');
        auto segment = decode_segment(path.substr(0, slash));
        if (!segment) return bad();
        segments.push_back(std::move(*segment));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace detail

LocalApiError unknown_route_error() { return api_error("unknown_route", "指定したローカルAPIはありません。"); }

namespace {

bool is_known_method(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "PATCH" ||
           method == "DELETE";
}

std::expected<Json, LocalApiError> route_api_request(ProjectSession& session, detail::ApiRequest& request) {
    const auto& s = request.segments;
    if (s[0] == "worlds") {
        if (auto answer = detail::route_preview_request(session, request)) return std::move(*answer);
        if (auto answer = detail::route_world_request(session, request)) return std::move(*answer);
    } else if (s[0] == "assets") {
        if (auto answer = detail::route_asset_request(session, request)) return std::move(*answer);
    } else if (s[0] == "scene-library") {
        if (auto answer = detail::route_scene_library_request(session, request)) return std::move(*answer);
    } else if (s[0] == "asset-folders") {
        if (auto answer = detail::route_asset_folder_request(session, request)) return std::move(*answer);
    }
    return std::unexpected(unknown_route_error());
}

// The entry; with `answer_text` set a route may write its answer there as
// text and answer null (ApiRequest::answer_text).
std::expected<Json, LocalApiError> handle_request(ProjectSession& session, std::string_view method,
                                                  std::string_view path, Json body,
                                                  std::optional<std::span<const std::uint8_t>> raw,
                                                  std::string* answer_text, detail::ApiRequest* window = nullptr) {
    if (!is_known_method(method)) return std::unexpected(unknown_route_error());
    auto segments = detail::parse_api_path(path);
    if (!segments) return std::unexpected(std::move(segments.error()));
    const bool reads_only = method == "GET" || method == "HEAD";
    detail::ApiRequest request{reads_only ? std::string("GET") : std::string(method), std::move(*segments),
                               std::move(body), raw, !reads_only};
    request.answer_text = answer_text;
    if (window != nullptr) request.window_held = window->window_held;

    // Reads and the trial play leave the project as it is: nothing to
    // commit, and no copy to put back on a failure.
    const bool preview = detail::is_preview_request(request);
    const bool keeps_project = reads_only || preview;
    request.commits_project = !keeps_project;

    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto reloaded = reload_session_state(session);
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
    // A draft command puts back what it changed itself, and a route that
    // changes a few drafts or versions by name puts back those: a copy of
    // the state would cost the whole project for an edit of a few entries.
    const bool draft_command = detail::is_draft_command_request(request);
    const bool few_records = !keeps_project && detail::changes_few_records(request);
    std::optional<ProjectState> saved;
    if (few_records) {
        request.records = std::make_shared<detail::RecordRestorePoint>(session.state);
    } else if (!keeps_project && !draft_command) {
        saved.emplace(clone_project_state(session.state));
    }

    session.pending_library_write.reset();
    // What the session knew of its drafts' documents when the request
    // began: a draft command changes only its own draft, the other routes
    // that keep it only the records they named.
    const bool keeps_texts = draft_command || few_records;
    std::map<std::string, validation::CapabilityCounts, std::less<>> checked;
    if (keeps_texts && session.known_files) checked = session.known_files->checked_drafts;
    auto answer = route_api_request(session, request);
    bool keeps_refusal = !answer && request.commits_refusal && request.commits_project;
    if ((answer || keeps_refusal) && request.commits_project) {
        if (draft_command && !checked.empty()) checked.erase(request.segments[3]);
        if (request.records) request.records->for_each_draft([&](const std::string& id) { checked.erase(id); });
        if (request.checked_draft) checked.insert_or_assign(request.checked_draft->first, std::move(request.checked_draft->second));
        // The documents' texts as the files hold them: a draft command
        // forgot the entries its edit wrote, and its record's whole text
        // goes; a route that named its records forgets theirs; any other
        // route may have changed anything.
        detail::ProjectDocumentTexts documents;
        if (keeps_texts && session.known_files) documents = std::move(session.known_files->documents);
        if (draft_command) documents.forget_draft_record(request.segments[3]);
        if (request.records) request.records->forget_named(documents);
        if (auto committed = detail::commit_session_state(session, std::move(checked), std::move(documents));
            !committed) {
            answer = std::unexpected(std::move(committed.error()));
            keeps_refusal = false;
        }
    }
    // A library change that must follow the project's commit: written only
    // after it, and undone with it when its own write fails.
    if (answer && session.pending_library_write) {
        if (auto written = write_library_catalog(*session.pending_library_write); !written) {
            answer = std::unexpected(std::move(written.error()));
            // Only routes that change the project leave a library write.
            if (saved) {
                session.known_files.reset();
                ProjectState restored = clone_project_state(*saved);
                if (auto recommitted = commit_project_state(session.root, restored, *session.fs); recommitted) {
                    saved = std::move(restored);
                } else {
                    answer = std::unexpected(std::move(recommitted.error()));
                }
            }
        }
    }
    session.pending_library_write.reset();
    if (!answer && saved && !keeps_refusal) session.state = std::move(*saved);
    if (!answer && !saved && !keeps_refusal && request.put_back) request.put_back(session.state);
    if (!answer && !keeps_refusal && request.records) request.records->put_back(session.state);
    lock->release();
    if (window != nullptr) {
        window->window_view = request.window_view;
        window->window_objects = request.window_objects;
        window->window_revisions_since = request.window_revisions_since;
        window->window_bodies_since = request.window_bodies_since;
        window->window_assets_since = request.window_assets_since;
        window->window_members_since = request.window_members_since;
    }
    return answer;
}

}  // namespace

std::expected<Json, LocalApiError> handle_api_request(ProjectSession& session, std::string_view method,
                                                      std::string_view path, Json body,
                                                      std::optional<std::span<const std::uint8_t>> raw) {
    return handle_request(session, method, path, std::move(body), raw, nullptr);
}

std::expected<std::string, LocalApiError> handle_api_request_text(ProjectSession& session, std::string_view method,
                                                                  std::string_view path, Json body,
                                                                  std::optional<std::span<const std::uint8_t>> raw) {
    std::string text;
    auto answer = handle_request(session, method, path, std::move(body), raw, &text);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (text.empty()) return to_compact_json(*answer);
    return text;
}

std::expected<std::string, LocalApiError> handle_window_request_text(
    ProjectSession& session, std::string_view method, std::string_view path, Json body,
    std::optional<std::span<const std::uint8_t>> raw, std::uint64_t held_view) {
    std::string text;
    detail::ApiRequest window;
    window.window_held = held_view;
    auto answer = handle_request(session, method, path, std::move(body), raw, &text, &window);
    if (!answer) return std::unexpected(std::move(answer.error()));
    JsonWriter writer;
    writer.begin_object().key("answer");
    if (text.empty()) {
        writer.value(*answer);
    } else {
        writer.json_text(text);
    }
    const auto held_if = [&](std::string_view key, bool written_for_held) {
        writer.key(key);
        if (written_for_held) {
            writer.unsigned_integer(held_view);
        } else {
            writer.null();
        }
    };
    // The catalogue of the assets and the bodies of the physics are the
    // held view's; the members left out are its too; the objects are a
    // patch on the held view's, or name each object it shows as 0; the
    // revisions a patch on its revisions.
    held_if("assets_since", window.window_assets_since);
    held_if("bodies_since", window.window_bodies_since);
    held_if("members_since", window.window_members_since);
    held_if("objects_patch", window.window_objects == detail::WindowObjects::Patch);
    held_if("objects_since", window.window_objects == detail::WindowObjects::Since);
    held_if("revisions_since", window.window_revisions_since);
    writer.key("view");
    if (window.window_view != 0) {
        writer.unsigned_integer(window.window_view);
    } else {
        writer.null();
    }
    writer.end_object();
    return writer.take();
}

}  // namespace corvalen::local_authoring

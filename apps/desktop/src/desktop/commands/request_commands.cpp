#include "corvalen/desktop/commands.h"
#include "frame.h"

namespace corvalen::desktop {

using namespace detail;
using shell::ArgReader;
using shell::CommandContext;
using shell::IpcCall;

namespace {

constexpr std::string_view kNoUploadPath = "素材の保存先を取得できません。";
constexpr std::string_view kBadUploadBody = "素材が大きすぎるか、内容を読み込めません。";

// Under the desktop lock for the whole local API call; the answer as the
// text the page receives, in the window's form when the page names the
// trial play's view it holds.
// How the page asks for an answer: as the local API gives it, in the play's
// form for the view it holds, or in the editor's form with the step a
// draft command made.
struct AnswerForm {
    std::optional<std::uint64_t> held_view;
    bool with_step = false;
};

TextOutcome call_local_api(const DesktopState& state, std::string_view method, std::string_view path, Json body,
                           std::optional<std::span<const std::uint8_t>> raw, AnswerForm form = {}) {
    auto lock = lock_desktop_state(state);
    if (!lock) return failure(lock.error());
    if (!(*lock)->open) return failure(kNoOpenProject);
    auto& session = *(*lock)->open;
    auto result = form.held_view ? local_authoring::handle_window_request_text(session, method, path, std::move(body),
                                                                               raw, *form.held_view)
                  : form.with_step ? local_authoring::handle_editor_request_text(session, method, path,
                                                                                 std::move(body), raw)
                                   : local_authoring::handle_api_request_text(session, method, path, std::move(body),
                                                                              raw);
    if (!result) return failure(result.error());
    return std::move(*result);
}

bool is_header_text(std::string_view value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// The header names where the bytes go; only routes that take raw bytes are
// accepted, so an upload can never be turned into another request: today
// "/api/assets/{id}/upload" with an optional query.
bool is_raw_byte_route(std::string_view path) {
    const auto query = path.find('?');
    const std::string_view route = path.substr(0, query);
    constexpr std::string_view kPrefix = "/api/assets/";
    constexpr std::string_view kSuffix = "/upload";
    if (!route.starts_with(kPrefix) || !route.ends_with(kSuffix)) return false;
    if (route.size() <= kPrefix.size() + kSuffix.size()) return false;
    const std::string_view id = route.substr(kPrefix.size(), route.size() - kPrefix.size() - kSuffix.size());
    return id.find('/') == std::string_view::npos;
}

}  // namespace

IpcAnswer desktop_request(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    const ArgReader args(call);
    auto method = args.text("method");
    if (!method) return IpcAnswer::reject(method.error());
    auto path = args.text("path");
    if (!path) return IpcAnswer::reject(path.error());
    Json body = args.optional_value("body");
    auto bytes = args.optional_bytes("bytes");
    if (!bytes) return IpcAnswer::reject(bytes.error());
    auto held_view = args.optional_unsigned("heldView");
    if (!held_view) return IpcAnswer::reject(held_view.error());
    auto with_step = args.optional_boolean("withStep");
    if (!with_step) return IpcAnswer::reject(with_step.error());
    return guarded(*state, [&]() -> TextOutcome {
        std::optional<std::span<const std::uint8_t>> raw;
        if (*bytes) raw = std::span<const std::uint8_t>(**bytes);
        return call_local_api(*state, *method, *path, std::move(body), raw,
                              {.held_view = *held_view, .with_step = with_step->value_or(false)});
    });
}

IpcAnswer desktop_upload(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    return guarded(*state, [&]() -> TextOutcome {
        const std::string* path = nullptr;
        if (call.raw) {
            const auto it = call.raw->headers.find("x-corvalen-upload-path");
            if (it != call.raw->headers.end()) path = &it->second;
        }
        if (path == nullptr || path->size() > kMaxUploadPathBytes || !is_header_text(*path) ||
            !is_raw_byte_route(*path)) {
            return failure(kNoUploadPath);
        }
        if (!call.raw || call.raw->bytes.size() > kMaxUploadBodyBytes) return failure(kBadUploadBody);
        std::vector<std::uint8_t> bytes = std::move(call.raw->bytes);
        return call_local_api(*state, "PUT", *path, Json(nullptr), std::span<const std::uint8_t>(bytes));
    });
}

}  // namespace corvalen::desktop

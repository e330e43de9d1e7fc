// render_scene and arrange_objects: every argument is checked against the
// draft before a capture starts, the capture renders the draft as it was
// read, and what comes back is checked before it reaches the agent.

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "corvalen/asset_validation/base64.h"
#include "corvalen/asset_validation/image.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/mcp_render.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

constexpr std::size_t kMaxListedIds = 128;
constexpr std::size_t kMaxIdChars = 200;
constexpr std::size_t kOperationIdChars = 160;
constexpr double kMaxCoordinate = 1'000'000.0;
// Compared with a squared distance, so it stands for 0.001 coordinate units between camera and
// target.
constexpr double kMinCameraDistanceSquared = 0.000001;
constexpr double kMinFov = 10.0;
constexpr double kMaxFov = 120.0;
constexpr double kMinOrthographicSize = 0.1;
constexpr double kMaxOrthographicSize = 1'000'000.0;

constexpr std::string_view kDraftChanged = "下書きが更新されています。読み直してから撮影してください。";
constexpr std::string_view kBadCamera = "カメラの投影・向き・位置・表示範囲を確認してください。";
// The limit is spelled out in the text and has to be changed together with kMaxListedIds.
constexpr std::string_view kBadIdList = "重複のないObject IDを1〜128件で指定してください。";
constexpr std::string_view kBadImageSize = "画像サイズは256〜2048ピクセルです。";
constexpr std::string_view kPngTooLarge = "画像の容量が大きすぎます。width/heightを小さくして撮影してください。";
constexpr std::string_view kPngInvalid = "描画結果が有効なPNG画像ではありません。";
constexpr std::string_view kPngSizeMismatch = "描画画像のサイズが一致しません。";
constexpr std::string_view kNoArrangement = "描画結果に配置の更新内容がありません。";
constexpr std::string_view kBadMode = "align・distribute・groundのいずれかを指定してください。";
constexpr std::string_view kBadModeShape = "配置の対象数・軸・揃え方を確認してください。";

// How many objects each mode needs, and which of axis and anchor it takes.
struct ModeRule {
    std::string_view mode;
    std::size_t min_objects;
    bool takes_axis;
    bool takes_anchor;
    // Axis and anchor are required by a mode that takes them, but surfaces stay optional even
    // then. For all three, a mode that does not take the value refuses it.
    bool takes_surfaces;
};
constexpr std::array<ModeRule, 3> kModeRules{{
    {"align", 2, true, true, false},
    {"distribute", 3, true, false, false},
    {"ground", 1, false, false, true},
}};
constexpr std::array<std::string_view, 3> kAxes{"x", "y", "z"};
constexpr std::array<std::string_view, 3> kAnchors{"min", "center", "max"};
constexpr std::array<std::string_view, 2> kProjections{"orthographic", "perspective"};
constexpr std::array<std::string_view, 4> kViews{"top", "free", "front", "right"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& values, std::string_view value) {
    return std::ranges::find(values, value) != values.end();
}

LocalApiError render_failed(std::string_view message) { return api_error("render_failed", message); }

// Present and not null.
bool is_given(const Json& arguments, std::string_view key) { return !member_or_null(arguments, key).is_null(); }

// Both ends of the range are allowed; NaN and infinities fail for any of the three coordinates.
bool point_in_range(const std::array<double, 3>& point) {
    return std::ranges::all_of(point, [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; });
}

// One message covers all camera faults found by check_camera itself, so a caller cannot tell from
// it which rule was broken.
std::expected<void, LocalApiError> camera_failure() { return std::unexpected(invalid_request_error(kBadCamera)); }

Json requested_camera(const RenderSceneRequest& request) {
    return request.camera ? write_camera_fields(*request.camera) : Json(nullptr);
}

// GET of the draft, trimmed to what get_draft shows; it is also what the
// capture renders.
std::expected<Json, LocalApiError> read_draft_snapshot(McpConnection& connection, const std::string& path) {
    auto draft = call_connection_api(connection, "GET", path, Json::object());
    if (!draft) return std::unexpected(std::move(draft.error()));
    return trim_draft_resource(std::move(*draft));
}

// The capture and its PNG check.
std::expected<CaptureOutput, LocalApiError> run_checked_capture(McpConnection& connection, const RenderSceneRequest& request) {
    auto project = selected_session(connection);
    if (!project) return std::unexpected(std::move(project.error()));
    // The capture callback may be unset, and calling it then would throw, so its absence is
    // reported as an unavailable tool.
    if (!connection.capture) return std::unexpected(tool_not_available_error());
    auto output = connection.capture((*project)->root(), request);
    if (!output) return std::unexpected(std::move(output.error()));
    // The image is checked against the same request that produced it, before any caller sees the
    // output. Passing along an already decoded image spares a second decode.
    if (auto checked = check_render_png(output->png, request, output->decoded); !checked) {
        return std::unexpected(checked.error());
    }
    return output;
}

}  // namespace

// --- camera ----------------------------------------------------------------------

Json write_camera_fields(const Camera& camera) { return capture::camera_to_value(camera); }

bool any_object_id_missing(std::span<const std::string> ids, const Json& draft) {
    // An empty list has nothing missing, even for a draft without objects. The order matters,
    // because the next test would otherwise report such a draft as missing something.
    if (ids.empty()) return false;
    const Json& objects = member_or_null(member_or_null(draft, "document"), "objects");
    if (!objects.is_object() || objects.empty()) return true;
    return std::ranges::any_of(ids, [&](const std::string& id) { return !objects.contains(id); });
}

double squared_distance(std::span<const double> a, std::span<const double> b) {
    double sum = 0.0;
    // Only the coordinates both spans have are summed. The root is left out because callers can
    // compare with a squared limit.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

std::expected<void, LocalApiError> check_object_id_list(std::span<const std::string> ids) {
    const auto failure = [] { return std::unexpected(invalid_request_error(kBadIdList)); };
    if (ids.empty() || ids.size() > kMaxListedIds) return failure();
    // The set holds views into the caller's strings, which stay unchanged for the whole loop, so
    // no id is copied.
    std::set<std::string_view> seen;
    for (const auto& id : ids) {
        const TextLength length = measure_text(id);
        // Insertion reports false for an id already seen, which is how duplicates are refused. The
        // comparison is on exact text, so "a" and "a " count as two ids.
        if (length.trimmed == 0 || length.characters > kMaxIdChars || !seen.insert(id).second) return failure();
    }
    return {};
}

std::expected<void, LocalApiError> check_camera(const Camera& camera) {
    if (!is_one_of(kProjections, camera.projection) || !is_one_of(kViews, camera.view)) return camera_failure();
    // Position and target are accepted only as a pair; one without the other is refused.
    if (camera.position.has_value() != camera.target.has_value()) return camera_failure();
    if (camera.position && !point_in_range(*camera.position)) return camera_failure();
    if (camera.target && !point_in_range(*camera.target)) return camera_failure();
    // A camera sitting on its target has no viewing direction. Points 0.0005 apart give 0.00000025
    // and are refused, while points 0.002 apart give 0.000004 and pass.
    if (camera.position && camera.target &&
        squared_distance(*camera.position, *camera.target) < kMinCameraDistanceSquared) {
        return camera_failure();
    }
    // The field of view is checked for both projections, so an orthographic camera also needs a
    // value from 10 to 120.
    if (!std::isfinite(camera.fov) || camera.fov < kMinFov || camera.fov > kMaxFov) return camera_failure();
    if (camera.orthographic_size) {
        const double size = *camera.orthographic_size;
        // An orthographic size given with a perspective camera is refused, not ignored.
        if (camera.projection != "orthographic" || !std::isfinite(size) || size < kMinOrthographicSize ||
            size > kMaxOrthographicSize) {
            return camera_failure();
        }
    }
    // From here on, object ids and fit must agree: ids are allowed only with "selection", which in
    // turn requires them. Without a fit, or with "scene", a list of ids is an error.
    if (!camera.fit) {
        if (camera.object_ids) return camera_failure();
        return {};
    }
    if (*camera.fit == "scene") {
        if (camera.object_ids) return camera_failure();
        return {};
    }
    if (*camera.fit != "selection" || !camera.object_ids) return camera_failure();
    return check_object_id_list(*camera.object_ids);
}

// --- render request --------------------------------------------------------------

std::expected<std::uint32_t, LocalApiError> read_image_dimension(const Json& arguments, std::string_view name,
                                                                 std::uint32_t fallback) {
    const Json* member = detail::find_member(arguments, name);
    // The default applies only when the member is not found; a value that is found must be a whole
    // number within the limits and is not clamped to them.
    if (member == nullptr) return fallback;
    const auto value = detail::non_negative_integer(*member);
    if (!value || *value < kMinRenderSide || *value > kMaxRenderSide) {
        return std::unexpected(invalid_request_error(kBadImageSize));
    }
    // Narrowing comes after the range test, so the value is already bounded by kMaxRenderSide.
    return static_cast<std::uint32_t>(*value);
}

std::expected<RenderSceneRequest, LocalApiError> check_render_request(const Json& arguments, const Json& draft) {
    auto revision = require_unsigned_argument(arguments, "draft_revision");
    if (!revision) return std::unexpected(std::move(revision.error()));
    // The caller's revision must equal that of the draft just read: a request made for revision 7
    // is a conflict once the draft is at 8. A draft without a readable revision ends the same way.
    // Testing this first keeps ids from being looked up in a draft the caller has not seen.
    const auto current = detail::non_negative_integer(member_or_null(draft, "draft_revision"));
    if (!current || *current != *revision) return std::unexpected(api_error("conflict", kDraftChanged));

    const Json& document = member_or_null(draft, "document");
    RenderSceneRequest request;
    request.draft_revision = *revision;
    // Null counts as not given, and arrange_objects_via_capture relies on that when it passes a
    // null scene for a request without one.
    if (is_given(arguments, "scene_id")) {
        auto scene = require_identifier_field(arguments, "scene_id");
        if (!scene) return std::unexpected(std::move(scene.error()));
        const Json& scenes = member_or_null(document, "scene_presets");
        if (!scenes.is_object() || !scenes.contains(*scene)) return std::unexpected(not_found_error());
        request.scene_id = std::move(*scene);
    }
    if (is_given(arguments, "camera")) {
        // Indexing a const object needs the key to exist, which is_given has just established.
        auto camera = capture::read_camera_from_json_value(arguments["camera"]);
        if (!camera) return std::unexpected(api_error("invalid_json", camera.error()));
        if (auto checked = check_camera(*camera); !checked) return std::unexpected(checked.error());
        // check_camera looked only at the form of the list; here each id must also be a key of the
        // draft's objects. One unknown id refuses the whole request, so nothing is captured for a
        // partial selection.
        if (camera->object_ids) {
            const Json& objects = member_or_null(document, "objects");
            const bool all_known = objects.is_object() && std::ranges::all_of(*camera->object_ids, [&](const auto& id) {
                                       return objects.contains(id);
                                   });
            if (!all_known) return std::unexpected(not_found_error());
        }
        request.camera = std::move(*camera);
    }
    auto draft_id = require_identifier_field(arguments, "draft_id");
    if (!draft_id) return std::unexpected(std::move(draft_id.error()));
    request.draft_id = std::move(*draft_id);
    auto width = read_image_dimension(arguments, "width", kDefaultRenderWidth);
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = read_image_dimension(arguments, "height", kDefaultRenderHeight);
    if (!height) return std::unexpected(std::move(height.error()));
    request.width = *width;
    request.height = *height;
    // The request carries its own copy of the draft that was checked, so the capture and a later
    // arrangement work from the same content.
    request.snapshot = draft;
    return request;
}

std::expected<void, LocalApiError> check_render_png(std::span<const std::uint8_t> png,
                                                    const RenderSceneRequest& request,
                                                    const std::optional<asset_validation::DecodedPng>& decoded) {
    // The byte size is tested first, so an oversized file is refused before any decoding is
    // attempted.
    if (png.size() > kMaxRenderPngBytes) return std::unexpected(render_failed(kPngTooLarge));
    const asset_validation::PngDecodeLimits limits{request.width, request.height, kMaxRenderDecodeBytes};
    // An image that arrives already decoded is held to the same limits as one read from its bytes
    // here. Either way an empty size means the picture was unusable.
    const auto size = decoded ? (asset_validation::decode_fits(*decoded, limits)
                                     ? std::optional<asset_validation::ImageSize>(decoded->size)
                                     : std::nullopt)
                              : asset_validation::decode_png_size(png, limits);
    if (!size) return std::unexpected(render_failed(kPngInvalid));
    // The limits only cap the size, so equality needs its own test: an 800 by 600 image would fit
    // a request for 1024 by 768 but is not what was asked for.
    if (size->width != request.width || size->height != request.height) {
        return std::unexpected(render_failed(kPngSizeMismatch));
    }
    return {};
}

Json render_result_summary(const RenderSceneRequest& request, const CaptureOutput& output) {
    // What the renderer reports takes precedence for camera and scene_id, with the requested
    // values as fallback. The requested ones also appear in members of their own, so a difference
    // between the two stays visible.
    const Json* reported_camera = detail::find_member(output.metadata, "camera");
    const Json* reported_scene = detail::find_member(output.metadata, "scene_id");
    const Json requested_scene = request.scene_id ? Json(*request.scene_id) : Json(nullptr);
    return Json::object({
        {"camera", reported_camera != nullptr ? *reported_camera : requested_camera(request)},
        {"draft_id", request.draft_id},
        {"draft_revision", request.draft_revision},
        {"height", request.height},
        {"render", output.metadata},
        {"requested_camera", requested_camera(request)},
        {"requested_scene_id", requested_scene},
        {"scene_id", reported_scene != nullptr ? *reported_scene : requested_scene},
        {"width", request.width},
    });
}

std::expected<Json, LocalApiError> render_image_content(std::span<const std::uint8_t> png, const Json& summary) {
    auto result = json_tool_result(summary);
    if (!result) return std::unexpected(std::move(result.error()));
    // This is a reference into the result, so inserting changes it in place. The image goes ahead
    // of the text entry that json_tool_result put there, giving an image, text order.
    Json& content = (*result)["content"];
    content.insert(content.begin(), Json::object({{"data", asset_validation::encode_base64(png)},
                                                  {"mimeType", "image/png"},
                                                  {"type", "image"}}));
    return result;
}

std::expected<Json, LocalApiError> render_scene_via_capture(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::No);
    if (!path) return std::unexpected(std::move(path.error()));
    // The draft is read once, and both the argument check and the capture use that snapshot, so an
    // edit made meanwhile cannot put them out of step.
    auto draft = read_draft_snapshot(connection, *path);
    if (!draft) return std::unexpected(std::move(draft.error()));
    auto request = check_render_request(arguments, *draft);
    if (!request) return std::unexpected(std::move(request.error()));
    auto output = run_checked_capture(connection, *request);
    if (!output) return std::unexpected(std::move(output.error()));
    return render_image_content(output->png, render_result_summary(*request, *output));
}

// --- arrange request -------------------------------------------------------------

std::expected<ArrangeRequest, LocalApiError> check_arrange_request(const Json& arguments) {
    auto request = read_arrange_request_value(arguments);
    if (!request) return std::unexpected(api_error("invalid_json", request.error()));
    // The returned values of these checks are dropped; the request keeps the fields as
    // read_arrange_request_value read them.
    if (auto id = require_identifier_field(arguments, "draft_id"); !id) return std::unexpected(id.error());
    if (auto id = require_text_field(arguments, "operation_id", kOperationIdChars); !id) {
        return std::unexpected(id.error());
    }
    if (request->scene_id) {
        // The scene id is optional, so it is checked only when present, through a temporary object
        // because the field check takes an object and a member name.
        if (auto id = require_identifier_field(Json::object({{"id", *request->scene_id}}), "id"); !id) {
            return std::unexpected(id.error());
        }
    }
    if (auto ok = check_object_id_list(request->object_ids); !ok) return std::unexpected(ok.error());
    const auto rule = std::ranges::find(kModeRules, request->mode, &ModeRule::mode);
    if (rule == kModeRules.end()) return std::unexpected(invalid_request_error(kBadMode));
    // Two ids with axis "x" and anchor "min" pass for "align". For "distribute" the same request
    // fails twice over, by having fewer than three ids and by giving an anchor. "ground" accepts a
    // single id but refuses an axis.
    const bool shape_ok =
        request->object_ids.size() >= rule->min_objects &&
        (rule->takes_axis ? request->axis && is_one_of(kAxes, *request->axis) : !request->axis) &&
        (rule->takes_anchor ? request->anchor && is_one_of(kAnchors, *request->anchor) : !request->anchor) &&
        (rule->takes_surfaces || !request->surface_object_ids);
    if (!shape_ok) return std::unexpected(invalid_request_error(kBadModeShape));
    if (request->surface_object_ids) {
        // Leaving the surfaces out is allowed, but a list that is given follows the same rules as
        // the object ids, so an empty one is refused.
        if (auto ok = check_object_id_list(*request->surface_object_ids); !ok) return std::unexpected(ok.error());
    }
    return std::move(*request);
}

capture::Arrangement arrangement_from_request(const ArrangeRequest& request) {
    // The values are matched by position, so their order has to follow that of
    // capture::Arrangement.
    return {request.mode, request.object_ids, request.axis, request.anchor, request.surface_object_ids};
}

std::expected<Json, LocalApiError> arrange_objects_via_capture(McpConnection& connection, const Json& arguments) {
    auto path = writable_draft_path(connection, arguments, Writing::Yes);
    if (!path) return std::unexpected(std::move(path.error()));
    auto request = check_arrange_request(arguments);
    if (!request) return std::unexpected(std::move(request.error()));
    auto project = selected_session(connection);
    if (!project) return std::unexpected(std::move(project.error()));
    // An earlier run of the request is looked for before the draft is read. A repeat still carries
    // its first revision, and if the draft has moved on since, the revision check further down
    // would turn it away as a conflict. A hit is answered without a capture and so without an
    // image.
    auto replay = (*project)->find_arrangement_replay(*request);
    if (!replay) return std::unexpected(std::move(replay.error()));
    if (*replay) return json_tool_result(**replay);

    auto draft = read_draft_snapshot(connection, *path);
    if (!draft) return std::unexpected(std::move(draft.error()));
    // The capture arguments are built in the form render_scene takes, so check_render_request
    // applies the same revision, scene and object checks here. Fitting the camera to the selection
    // is also what makes unknown object ids fail before the capture.
    const Json render_arguments = Json::object({
        {"camera", Json::object({{"fit", "selection"}, {"object_ids", request->object_ids}})},
        {"draft_id", request->draft_id},
        {"draft_revision", request->draft_revision},
        {"height", kArrangeImageHeight},
        {"scene_id", request->scene_id ? Json(*request->scene_id) : Json(nullptr)},
        {"width", kArrangeImageWidth},
    });
    auto render = check_render_request(render_arguments, *draft);
    if (!render) return std::unexpected(std::move(render.error()));
    // The arrangement is added after the check, which builds a request without one.
    render->arrangement = arrangement_from_request(*request);
    auto output = run_checked_capture(connection, *render);
    if (!output) return std::unexpected(std::move(output.error()));
    const Json* operations = detail::find_member(output->metadata, "arrangement_operations");
    // The draft changes come from the capture's metadata. A missing or non-array member stops
    // here, before anything is handed to the session.
    if (operations == nullptr || !operations->is_array()) return std::unexpected(render_failed(kNoArrangement));

    // The session is asked for again because the capture ran in between; the result goes to the
    // one selected now, not to a pointer obtained earlier.
    project = selected_session(connection);
    if (!project) return std::unexpected(std::move(project.error()));
    auto result = (*project)->arrange_objects(*request, *operations, render->snapshot);
    if (!result) return std::unexpected(std::move(result.error()));
    // The session can still report a replay at this point. The new image belongs to this capture
    // and not to the replayed run, so it is left out of the answer.
    if (member_or_null(*result, "replayed") == Json(true)) return json_tool_result(*result);
    Json summary = render_result_summary(*render, *output);
    // Members of the result replace those of the same name in the summary, so a draft_revision
    // returned by the session wins over the requested one.
    for (const auto& [key, value] : result->items()) summary[key] = value;
    return render_image_content(output->png, summary);
}

}  // namespace corvalen::local_authoring

#pragma once
// The MCP side of a scene capture: the render_scene and arrange_objects
// tools, the checks of their arguments against the draft before any capture
// starts, the check of the PNG that comes back, and the result with the
// image ahead of the text.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/capture_request.h"
#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/local_authoring/project_operations.h"

namespace corvalen::local_authoring {

using capture::Camera;
using capture::CaptureOutput;
using capture::RenderSceneRequest;

// A returned PNG may have at most this many bytes, so that its Base64 text
// and the summary fit one MCP reply.
inline constexpr std::size_t kMaxRenderPngBytes = 7'340'032;
// What decoding the returned PNG may allocate.
inline constexpr std::uint64_t kMaxRenderDecodeBytes = 33'554'432;
// An image side may be 256 to 2048 pixels.
inline constexpr std::uint32_t kMinRenderSide = 256;
inline constexpr std::uint32_t kMaxRenderSide = 2048;
inline constexpr std::uint32_t kDefaultRenderWidth = 960;
inline constexpr std::uint32_t kDefaultRenderHeight = 540;
// The confirmation image of an arrangement.
inline constexpr std::uint32_t kArrangeImageWidth = 640;
inline constexpr std::uint32_t kArrangeImageHeight = 360;

// --- the tools ---------------------------------------------------------------
std::expected<Json, LocalApiError> render_scene_via_capture(McpConnection& connection, const Json& arguments);
std::expected<Json, LocalApiError> arrange_objects_via_capture(McpConnection& connection, const Json& arguments);

// --- camera ----------------------------------------------------------------------
// The camera as a JSON object: projection, view and fov always, the rest
// when present; a non-finite number as null.
Json write_camera_fields(const Camera& camera);
// True when an id is not a member of the draft's document.objects (always
// true for ids and a draft without objects; false for no ids).
bool any_object_id_missing(std::span<const std::string> ids, const Json& draft);
// Sum of the squared differences over the shorter length.
double squared_distance(std::span<const double> a, std::span<const double> b);
// The value sets and ranges of a render camera.
std::expected<void, LocalApiError> check_camera(const Camera& camera);
// 1..128 ids, no two equal, none blank, none over 200 characters.
std::expected<void, LocalApiError> check_object_id_list(std::span<const std::string> ids);

// --- render request --------------------------------------------------------------
// The member `name` as an image side of 256..2048 pixels; `fallback` when
// the member is absent.
std::expected<std::uint32_t, LocalApiError> read_image_dimension(const Json& arguments, std::string_view name,
                                                                 std::uint32_t fallback);
// Everything the request needs checked against the draft it renders
// (revision first); `draft` becomes the request's snapshot.
std::expected<RenderSceneRequest, LocalApiError> check_render_request(const Json& arguments, const Json& draft);
// The size limit, a PNG decode bounded by the requested size and 32 MiB,
// then the exact size. A decode the capture service already made of these
// bytes (under wider limits) answers for the decode instead of repeating it.
std::expected<void, LocalApiError> check_render_png(std::span<const std::uint8_t> png,
                                                    const RenderSceneRequest& request,
                                                    const std::optional<asset_validation::DecodedPng>& decoded = {});
// {camera, draft_id, draft_revision, height, render, requested_camera,
// requested_scene_id, scene_id, width}.
Json render_result_summary(const RenderSceneRequest& request, const CaptureOutput& output);
// The image item (Base64 PNG), then the summary as text; structuredContent
// {ok: true, result: summary}.
std::expected<Json, LocalApiError> render_image_content(std::span<const std::uint8_t> png, const Json& summary);

// --- arrange request -------------------------------------------------------------
std::expected<ArrangeRequest, LocalApiError> check_arrange_request(const Json& arguments);
capture::Arrangement arrangement_from_request(const ArrangeRequest& request);

}  // namespace corvalen::local_authoring

#pragma once
// What one scene capture asks for: the request the render and arrange
// tools build, its camera and arrangement, and the job file `job.json` that
// carries a request to the capture process.
//
// Writer and reader live in this program and agree field for field. Texts
// are compact with members in field order; the value forms handed to the
// capture page are plain JSON objects (keys in byte order). Readers take
// the object form or the array form, refuse a repeated field and enforce
// types only: ranges and value sets are the tools' business.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/asset_validation/image.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::capture {

struct Camera {
    std::string projection = "perspective";  // "perspective" or "orthographic"
    std::string view = "free";               // "free", "top", "front" or "right"
    std::optional<std::array<double, 3>> position;
    std::optional<std::array<double, 3>> target;
    double fov = 50.0;  // degrees
    std::optional<double> orthographic_size;
    std::optional<std::string> fit;  // "selection" or "scene"
    std::optional<std::vector<std::string>> object_ids;

    bool operator==(const Camera&) const = default;
};

struct Arrangement {
    std::string mode;  // "align", "distribute" or "ground"
    std::vector<std::string> object_ids;
    std::optional<std::string> axis;    // "x", "y" or "z"
    std::optional<std::string> anchor;  // "min", "center" or "max"
    std::optional<std::vector<std::string>> surface_object_ids;

    bool operator==(const Arrangement&) const = default;
};

struct RenderSceneRequest {
    std::string draft_id;
    std::uint64_t draft_revision = 0;
    std::optional<std::string> scene_id;
    std::optional<Camera> camera;
    std::optional<Arrangement> arrangement;  // only for an arrange request
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // What the capture page needs; it reads "document" and "assets".
    Json snapshot;

    bool operator==(const RenderSceneRequest&) const = default;
};

struct CaptureJob {
    std::string job_id;  // "capture-{pid}-{nanoseconds}"
    std::filesystem::path project_path;
    RenderSceneRequest request;

    bool operator==(const CaptureJob&) const = default;
};

// What a finished capture hands back: the PNG bytes of `scene.png` and the
// `metadata` the capture page reported (null when it has none), with the
// full decode the service already made of those bytes, if it made one, so
// that a caller checking them under other limits need not decode twice.
struct CaptureOutput {
    std::vector<std::uint8_t> png;
    Json metadata;
    std::optional<asset_validation::DecodedPng> decoded;
};

// Renders one request for the project folder and waits for the result. The
// desktop gives the MCP server one that runs this executable in capture
// mode; without one the render tools answer not_available.
using CaptureService =
    std::function<std::expected<CaptureOutput, LocalApiError>(const std::filesystem::path& project,
                                                              const RenderSceneRequest& request)>;

// --- writing -------------------------------------------------------------------

// Append the compact text. `scene_id` and `camera` are written as null when
// none, `arrangement` is left out; a camera always has projection, view and
// fov, an arrangement mode and object_ids, the rest only when present.
void write_render_scene_request(std::string& out, const RenderSceneRequest& request);
void write_camera(std::string& out, const Camera& camera);
void write_arrangement(std::string& out, const Arrangement& arrangement);

// "path contains invalid UTF-8 characters" for a project path that is not
// UTF-8.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";
std::expected<std::string, JsonError> write_capture_job(const CaptureJob& job);

// The value forms handed to the capture page: the same keys and omissions,
// a non-finite number as null.
Json camera_to_value(const Camera& camera);
Json arrangement_to_value(const Arrangement& arrangement);

// --- reading -------------------------------------------------------------------

// One record from a text holding exactly one JSON value (whitespace around
// it allowed), nested at most kMaxJsonDepth levels. Errors are the codec's
// texts; a record's own errors are placed at the end of the text.
std::expected<RenderSceneRequest, JsonError> read_render_scene_request(std::string_view text);
std::expected<Camera, JsonError> read_camera(std::string_view text);
std::expected<Arrangement, JsonError> read_arrangement(std::string_view text);
std::expected<CaptureJob, JsonError> read_capture_job(std::string_view text);

// A camera from a JSON value already parsed (a tool argument): the object
// or the array form with the same type rules; a failure is the reader's
// text, e.g. "invalid type: integer `5`, expected struct Camera".
std::expected<Camera, std::string> read_camera_from_json_value(const Json& value);

// The bytes of `job.json`.
inline std::expected<CaptureJob, JsonError> parse_capture_job(std::string_view bytes) {
    return read_capture_job(bytes);
}

}  // namespace corvalen::local_authoring::capture

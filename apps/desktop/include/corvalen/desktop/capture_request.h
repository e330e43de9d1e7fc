#pragma once
// The capture request records live beside the MCP server that builds them;
// the capture side uses the same names in its own namespace.

#include "corvalen/local_authoring/capture_request.h"

namespace corvalen::desktop::capture {

using local_authoring::capture::Arrangement;
using local_authoring::capture::Camera;
using local_authoring::capture::CaptureJob;
using local_authoring::capture::CaptureOutput;
using local_authoring::capture::RenderSceneRequest;

using local_authoring::capture::arrangement_to_value;
using local_authoring::capture::camera_to_value;
using local_authoring::capture::kPathNotUtf8;
using local_authoring::capture::parse_capture_job;
using local_authoring::capture::read_arrangement;
using local_authoring::capture::read_camera;
using local_authoring::capture::read_capture_job;
using local_authoring::capture::read_render_scene_request;
using local_authoring::capture::write_arrangement;
using local_authoring::capture::write_camera;
using local_authoring::capture::write_capture_job;
using local_authoring::capture::write_render_scene_request;

}  // namespace corvalen::desktop::capture

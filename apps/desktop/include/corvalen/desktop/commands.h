#pragma once
// The editor's IPC commands. Each body takes the call's arguments in the
// order its row declares them, then refuses while an update installs, then
// does its work on the worker thread it already runs on; it answers a JSON
// value, null for a cancelled dialog, or a text.

#include <cstddef>
#include <span>
#include <string_view>

#include "corvalen/desktop/shell/ipc.h"

namespace corvalen::desktop {

// The 21 commands of the main window, one row each.
std::span<const shell::CommandSpec> editor_commands();

// Bodies, for the table and the tests.
shell::IpcAnswer desktop_status(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_new_project(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_open_project(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_forget_project(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_request(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_upload(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_save_json(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_import_zip(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_export_zip(const shell::CommandContext& context, shell::IpcCall& call);
shell::IpcAnswer desktop_mcp_config(const shell::CommandContext& context, shell::IpcCall& call);
// The handout preview: {markdown} answers the tree of handout_preview.h.
shell::IpcAnswer desktop_render_handout_markdown(const shell::CommandContext& context, shell::IpcCall& call);

// The raw body of an upload is at most 96 MiB: the largest asset the local
// API takes.
inline constexpr std::size_t kMaxUploadBodyBytes = 100'663'296;
// The upload target header is one short API path.
inline constexpr std::size_t kMaxUploadPathBytes = 1'023;
// A file name proposed for a JSON save.
inline constexpr std::size_t kMaxSaveFileNameBytes = 240;
// The largest JSON text a save writes (272 MiB).
inline constexpr std::size_t kMaxSaveJsonBytes = 285'212'672;
inline constexpr bool json_save_size_fits(std::size_t bytes) { return bytes <= kMaxSaveJsonBytes; }

}  // namespace corvalen::desktop

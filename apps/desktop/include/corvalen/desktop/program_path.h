#pragma once
// The path under which the outside world starts this program: the AppImage
// file when the program runs from one, else the running executable. MCP
// client entries and the updater both need it, and both must not take
// `APPIMAGE` on trust: any process that starts this one can set it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::desktop {

// Whether `appimage` may stand for the running executable `executable`
// (the target of /proc/self/exe): an absolute path of an existing regular
// file, not a symbolic link, that is the same file as the executable, or
// the file the executable's mounted filesystem comes from (a mount in
// `mountinfo`, the text of /proc/self/mountinfo, whose source is that file).
bool appimage_holds_executable(std::string_view appimage, const std::string& executable, std::string_view mountinfo);

// The AppImage (from `APPIMAGE`, given as `appimage`) when it passes
// appimage_holds_executable, otherwise the running executable's path. A
// running executable that can't be found gives the operating system's text.
std::expected<std::string, std::string> running_program_path(const std::optional<std::string>& appimage);

}  // namespace corvalen::desktop

#pragma once
// What this process last committed to each project: the SHA-256 digests of
// the three files it wrote. A reload whose project file has exactly those
// bytes knows that a root file with its committed bytes is no hand edit, and
// skips parsing it. Digests compare content, never timestamps, so an edit
// made in the same clock tick as the commit is still seen.
//
// Thread-safe: one mutex guards the table.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::local_authoring::detail {

struct CommitDigests {
    std::string project;
    std::string world;
    std::string manifest;
};

std::string content_digest(std::string_view bytes);

void remember_commit(const std::filesystem::path& root, CommitDigests digests);
// After a failed commit or a replay nothing about the disk is known.
void forget_commit(const std::filesystem::path& root);
std::optional<CommitDigests> last_commit(const std::filesystem::path& root);

}  // namespace corvalen::local_authoring::detail

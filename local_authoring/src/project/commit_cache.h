#pragma once
// What this process last committed to each project: the texts of the three
// files it wrote. A reload whose project file has exactly those bytes knows
// that a root file with its committed bytes is no hand edit, and skips
// parsing it. Texts compare content, never timestamps, so an edit made in
// the same clock tick as the commit is still seen.
//
// The texts are shared, not copied: a session that knows its files holds
// the same ones (ProjectFiles in the local API). Only the newest commits of
// a few projects are kept, so a process that opens many projects over its
// life does not keep every world it ever wrote.
//
// Thread-safe: one mutex guards the table.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvalen::local_authoring::detail {

// The three texts as they lie on disk after a commit, or as a reload read
// them; a root file that was absent has no text.
struct ProjectTexts {
    std::string project;
    std::optional<std::string> world;
    std::optional<std::string> manifest;
};
using SharedProjectTexts = std::shared_ptr<const ProjectTexts>;

// Projects whose last commit is remembered; the oldest is forgotten first.
inline constexpr std::size_t kRememberedCommits = 4;

void remember_commit(const std::filesystem::path& root, SharedProjectTexts texts);
// After a failed commit or a replay nothing about the disk is known.
void forget_commit(const std::filesystem::path& root);
SharedProjectTexts last_commit(const std::filesystem::path& root);

}  // namespace corvalen::local_authoring::detail

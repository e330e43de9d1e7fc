#pragma once
// What pull and push hold of the project they work on, and what they need
// of the project store. The store lives above this library (the desktop
// supplies it), so the steps that load, export or import a project go
// through the interface below.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/authoring/error.h"
#include "corvalen/authoring/sync_link.h"
#include "corvalen/authoring/sync_status.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

// The project of a sync run that holds the link lock.
struct SyncContext {
    LinkHandle handle;
    Link link;
    std::vector<Item> local_versions;  // newest first
    const std::filesystem::path& root() const { return handle.root(); }
};

// A version taken in by pull: its local id and the project's overview
// after the import.
struct PulledVersion {
    std::string local_id;
    Json overview;
};

class SyncProjectStore {
public:
    virtual ~SyncProjectStore() = default;
    // Loads the project, which must still be the link's, and writes its
    // saved version `version_id` as a world ZIP to the new file `zip_path`.
    virtual std::expected<void, Error> export_version(const SyncContext& context, std::string_view version_id,
                                                      const std::filesystem::path& zip_path) = 0;
    // Loads the project, which must still be the link's, and imports the
    // ZIP as a new local version derived from `source`.
    virtual std::expected<PulledVersion, Error> pull_version(const SyncContext& context,
                                                             const std::filesystem::path& zip_path,
                                                             std::string_view source, std::string_view name) = 0;
};

}  // namespace corvalen::authoring

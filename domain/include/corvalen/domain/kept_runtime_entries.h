#pragma once
// A cache's copy of a state's objects' run-time entries ("runtime_objects"),
// brought up to the state's by the entries that moved (a carried crate's
// pose): moved_runtime_entries against the copy, but comparing only the
// entries written since the copy was last brought up, which the journal of
// run-time entry writes names, while it vouches for them: the same state's
// member (by address and size), no whole member handed out since, no more
// written since than the journal keeps. Every other time (and in builds
// with assertions, every time, to check the journal) all the entries are
// compared.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/objects.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

class KeptRuntimeEntries {
public:
    // Keeps nothing: no entries are taken to have moved alone.
    KeptRuntimeEntries() = default;
    // A copy of `runtime`, the state's run-time entries.
    explicit KeptRuntimeEntries(const Json& runtime);

    // As moved_runtime_entries(copy, runtime).
    std::optional<std::vector<std::string>> moved(const Json& runtime) const;

    // As changed_runtime_entries(copy, runtime).
    std::optional<std::vector<ChangedRuntimeEntry>> changed(const Json& runtime) const;

    // Brings the copy up to `runtime`, of which moved() found `moved`.
    void take(const Json& runtime, const std::vector<std::string>& moved);
    // The same for what changed() found.
    void take(const Json& runtime, const std::vector<ChangedRuntimeEntry>& changed);

    const Json& entries() const { return kept_; }

private:
    void note_seen(const Json& runtime);
    // The ids the journal names as written since the copy was last brought
    // up, when it vouches for them.
    std::optional<std::vector<std::string>> written(const Json& runtime) const;

    Json kept_;
    const void* member_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t writes_ = 0;
    // The count of writes when moved() last compared, which take() brings
    // the copy up to.
    mutable std::uint64_t checked_at_ = 0;
    bool vouched_ = false;
};

}  // namespace corvalen::domain

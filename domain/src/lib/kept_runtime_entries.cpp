#include "corvalen/domain/kept_runtime_entries.h"

#include <cstdio>
#include <cstdlib>

#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// The entries' map, by address: a member put in whole another way than the
// journal hears of (a state put in directly) is another map.
const void* runtime_entries_map(const Json& runtime) {
    return runtime.is_object() ? static_cast<const void*>(&runtime.get_ref<const Json::object_t&>()) : nullptr;
}

}  // namespace

KeptRuntimeEntries::KeptRuntimeEntries(const Json& runtime) : kept_(runtime) { note_seen(runtime); }

void KeptRuntimeEntries::note_seen(const Json& runtime) {
    writes_ = session_detail::runtime_entry_writes();
    member_ = runtime_entries_map(runtime);
    size_ = runtime.is_object() ? runtime.size() : 0;
    vouched_ = member_ != nullptr;
}

std::optional<std::vector<std::string>> KeptRuntimeEntries::written(const Json& runtime) const {
    // The count is read before the journal, so that a write noted between
    // the two is named again next time rather than passed over.
    checked_at_ = session_detail::runtime_entry_writes();
    if (vouched_ && member_ == runtime_entries_map(runtime) && size_ == runtime.size()) {
        return session_detail::runtime_entries_written_since(writes_);
    }
    return std::nullopt;
}

namespace {

// The journal's answer must be the full comparison's: a write of an entry
// the journal did not hear of stops builds with assertions here.
template <class Answer>
void check_journal([[maybe_unused]] const std::optional<Answer>& journal, [[maybe_unused]] const std::optional<Answer>& all) {
#ifndef NDEBUG
    if (journal && journal != all) {
        std::fprintf(stderr, "a run-time entry was written without writable_runtime_object\n");
        std::abort();
    }
#endif
}

}  // namespace

std::optional<std::vector<std::string>> KeptRuntimeEntries::moved(const Json& runtime) const {
    auto ids = written(runtime);
#ifdef NDEBUG
    if (ids) return moved_runtime_entries_among(kept_, runtime, std::move(*ids));
    return moved_runtime_entries(kept_, runtime);
#else
    auto all = moved_runtime_entries(kept_, runtime);
    if (ids) check_journal(moved_runtime_entries_among(kept_, runtime, std::move(*ids)), all);
    return all;
#endif
}

std::optional<std::vector<ChangedRuntimeEntry>> KeptRuntimeEntries::changed(const Json& runtime) const {
    auto ids = written(runtime);
#ifdef NDEBUG
    if (ids) return changed_runtime_entries_among(kept_, runtime, std::move(*ids));
    return changed_runtime_entries(kept_, runtime);
#else
    auto all = changed_runtime_entries(kept_, runtime);
    if (ids) check_journal(changed_runtime_entries_among(kept_, runtime, std::move(*ids)), all);
    return all;
#endif
}

void KeptRuntimeEntries::take(const Json& runtime, const std::vector<std::string>& moved) {
    const std::uint64_t checked_at = checked_at_;
    take_moved_runtime_entries(kept_, runtime, moved);
    note_seen(runtime);
    writes_ = checked_at;
}

void KeptRuntimeEntries::take(const Json& runtime, const std::vector<ChangedRuntimeEntry>& changed) {
    std::vector<std::string> ids;
    ids.reserve(changed.size());
    for (const ChangedRuntimeEntry& entry : changed) ids.push_back(entry.id);
    take(runtime, ids);
}

}  // namespace corvalen::domain

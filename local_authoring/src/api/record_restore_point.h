#pragma once
// What a route that adds, replaces or removes a few drafts or versions
// keeps to put the project's state back after a failure: the records it
// named as they were (or that they were absent), the replay records it
// named, and the small members, instead of a copy of every draft and
// version.
//
// A route names each record before it changes it (keep_draft,
// keep_version, keep_save_operation, or keep_save_operations before it
// rewrites many of them); a record it adds under a new id it names once
// added (added_draft, added_version). The members other than these and
// the counters are left as they are: these routes never write them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/project_state.h"
#include "documents/document_texts.h"

namespace corvalen::local_authoring::detail {

class RecordRestorePoint {
public:
    explicit RecordRestorePoint(const ProjectState& state);

    void keep_draft(const ProjectState& state, std::string_view id);
    void keep_version(const ProjectState& state, std::string_view id);
    void keep_save_operation(const ProjectState& state, std::string_view key);
    void keep_save_operations(const ProjectState& state);
    // A record that was not there before the request.
    void added_draft(std::string_view id);
    void added_version(std::string_view id);

    // The state as the request found it.
    void put_back(ProjectState& state);
    // The kept texts of the records named here forgotten: all the rest is
    // as the files hold it.
    void forget_named(ProjectDocumentTexts& texts) const;
    // The drafts named here, whose documents may have changed.
    template <typename F>
    void for_each_draft(F&& f) const {
        for (const auto& [id, record] : drafts_) f(id);
    }

private:
    using Kept = std::map<std::string, std::optional<Json>, std::less<>>;
    static void keep(Kept& kept, const JsonMap& records, std::string_view id);
    static void put_back(Kept& kept, JsonMap& records);

    std::uint64_t generation_;
    Json world_;
    std::string active_draft_id_;
    bool mirror_versions_;
    std::optional<JsonMap> save_operations_;
    Kept save_operation_keys_;
    Kept drafts_;
    Kept versions_;
};

}  // namespace corvalen::local_authoring::detail

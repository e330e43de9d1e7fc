// The project index: a read-only, lock-free reading of a project's state
// file that names its world and lists its drafts and versions. It skips the
// world documents and tolerates members it does not know, so it is cheap
// enough for listing many projects and never changes a file.

#include <cerrno>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json_repeats.h"
#include "json_members.h"
#include "storage/storage_internal.h"
#include "text_format.h"

namespace corvalen::local_authoring {
namespace {

using Fields = std::expected<void, std::string>;

// Sent when the text parsed and the record types fit but the content is refused: a
// `format_version` other than 1, or a world without a text `id`. Faults in the shape itself go out
// as `invalid_json` with a detailed message instead.
constexpr std::string_view kBadProjectMessage = "ローカルプロジェクトの形式が不正です。";
constexpr std::string_view kProjectRequiredMessage = "制作ツールでプロジェクトを開いてから再試行してください。";

// The members of the three records, in the order of their array forms.
constexpr std::array<std::string_view, 5> kIndexNames = {"format_version", "world", "active_draft_id", "drafts",
                                                         "versions"};
// The positions matter as well as the names: the reader tests for index 2 to treat
// `draft_revision` as a number, and takes the other two as text.
constexpr std::array<std::string_view, 3> kDraftNames = {"id", "name", "draft_revision"};
constexpr std::array<std::string_view, 3> kVersionNames = {"id", "name", "created_at"};

// One error for two cases in `require_state_file`: no state file at the path, and something there
// that is not a regular file.
LocalApiError project_required() { return api_error("project_required", kProjectRequiredMessage); }

std::unexpected<std::string> type_error(const Json& found, std::string_view expected) {
    return std::unexpected(detail::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

std::expected<std::string, std::string> read_text(const Json& v) {
    if (!v.is_string()) return type_error(v, "a string");
    return v.get<std::string>();
}

// Reads a whole number and tells two failures apart. A number that does not fit is an invalid
// value, anything else an invalid type. For "u32", 4294967296 gives "invalid value: integer
// `4294967296`, expected u32", while 1.5 or a string ends in `type_error`.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& v, std::string_view type_name,
                                                        std::uint64_t max) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
    // `is_number_integer` is true for unsigned values too, so they are shut out here. Otherwise
    // one that just failed the `max` test above could be accepted by this branch.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && !v.is_number_unsigned()) {
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    // Has to come before the signed case, which would also match. Read as `int64_t`, a value above
    // INT64_MAX would be printed as a negative number.
    if (v.is_number_unsigned()) {
        return std::unexpected(
            detail::format("invalid value: integer `{}`, expected {}", v.get<std::uint64_t>(), type_name));
    }
    if (v.is_number_integer()) {
        return std::unexpected(
            detail::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), type_name));
    }
    return type_error(v, type_name);
}

// i64 or null.
std::expected<Json, std::string> read_created_at(const Json& v) {
    if (v.is_null()) return Json(nullptr);
    if (v.is_number_integer() && !v.is_number_unsigned()) return v;
    if (v.is_number_unsigned()) {
        // The value must fit a signed 64-bit integer: 9223372036854775807 passes,
        // 9223372036854775808 is refused as an invalid value.
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return v;
        return std::unexpected(detail::format("invalid value: integer `{}`, expected i64", v.get<std::uint64_t>()));
    }
    return type_error(v, "i64");
}

// A record read by member name (unknown members skipped) or by position.
// `read` gets the member's index and value; `defaults` fills members that
// may be missing (index -> default), returning false for required ones.
template <std::size_t N, class Read, class Default>
Fields read_record(const Json& value, std::string_view struct_name, const std::array<std::string_view, N>& names,
                   std::size_t required_in_array, Read read, Default fill_default) {
    // Marks the members that were read, so the last loop can tell an absent member from one given
    // as null. A null counts as present and is left to `read` to accept or refuse.
    std::array<bool, N> seen{};
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            for (std::size_t i = 0; i < N; ++i) {
                if (names[i] != name) continue;
                // The first failure ends the whole record. The caller's half-filled result is then
                // dropped, as each caller returns the error instead.
                if (auto ok = read(i, member); !ok) return ok;
                seen[i] = true;
            }
        }
    } else if (value.is_array()) {
        // The minimum can be lower than N. `ProjectIndex` asks for 4 of its 5 elements, so an
        // array of 4 leaves `versions` at its default and an array of 3 is refused. `VersionIndex`
        // asks for all 3, so `created_at` can be left out only in the object form.
        if (value.size() < required_in_array) {
            return std::unexpected(detail::format("invalid length {}, expected struct {} with {} elements",
                                                  value.size(), struct_name, N));
        }
        // The elements are read before an overlong array is refused, so a bad element among the
        // first N is reported ahead of the wrong length.
        for (std::size_t i = 0; i < value.size() && i < N; ++i) {
            if (auto ok = read(i, value[i]); !ok) return ok;
            seen[i] = true;
        }
        if (value.size() > N) {
            return std::unexpected(detail::format("invalid length {}, expected fewer elements in array", value.size()));
        }
    } else {
        return type_error(value, detail::format("struct {}", struct_name));
    }
    for (std::size_t i = 0; i < N; ++i) {
        // `fill_default` only answers whether the member may be absent. The default itself is
        // already in place, because callers set up their result before reading. With several
        // required members absent, the first in `names` order is reported.
        if (!seen[i] && !fill_default(i)) return std::unexpected(detail::format("missing field `{}`", names[i]));
    }
    return {};
}

// Builds a fresh object of the three known members, so nothing else in the stored draft record
// reaches the listing. All three are required in both forms.
std::expected<Json, std::string> read_draft_index(const Json& value) {
    static constexpr auto& kNames = kDraftNames;
    Json entry = Json::object();
    auto ok = read_record(
        value, "DraftIndex", kNames, 3,
        [&](std::size_t i, const Json& v) -> Fields {
            if (i == 2) {
                auto revision = read_unsigned(v, "u64", UINT64_MAX);
                if (!revision) return std::unexpected(std::move(revision.error()));
                entry["draft_revision"] = *revision;
                return {};
            }
            auto text = read_text(v);
            if (!text) return std::unexpected(std::move(text.error()));
            entry[std::string(kNames[i])] = std::move(*text);
            return {};
        },
        [](std::size_t) { return false; });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return entry;
}

std::expected<Json, std::string> read_version_index(const Json& value) {
    static constexpr auto& kNames = kVersionNames;
    // `created_at` starts as null, so the entry has that member even when the record leaves it
    // out. This is what lets the default callback below simply accept index 2.
    Json entry = Json::object({{"created_at", nullptr}});
    auto ok = read_record(
        value, "VersionIndex", kNames, 3,
        [&](std::size_t i, const Json& v) -> Fields {
            if (i == 2) {
                auto created = read_created_at(v);
                if (!created) return std::unexpected(std::move(created.error()));
                entry["created_at"] = std::move(*created);
                return {};
            }
            auto text = read_text(v);
            if (!text) return std::unexpected(std::move(text.error()));
            entry[std::string(kNames[i])] = std::move(*text);
            return {};
        },
        [](std::size_t i) { return i == 2; });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return entry;
}

// Entries of a map member, read by `read_entry`, in key order.
template <class ReadEntry>
std::expected<std::vector<std::pair<std::string, Json>>, std::string> read_entries(const Json& v,
                                                                                   ReadEntry read_entry) {
    // Unlike the records, a map has no array form. A null is refused too, so `versions` may be
    // absent but not null.
    if (!v.is_object()) return type_error(v, "a map");
    std::vector<std::pair<std::string, Json>> entries;
    entries.reserve(v.size());
    for (const auto& [key, record] : v.items()) {
        auto entry = read_entry(record);
        if (!entry) return std::unexpected(std::move(entry.error()));
        // The map key is kept beside the entry because `read_project_index` picks out the active
        // draft by key, not by the `id` inside the record.
        entries.emplace_back(key, std::move(*entry));
    }
    return entries;
}

// The state file as read, before its content is judged. `world` is held as raw JSON of any type,
// and `versions` stays empty when the member is absent.
struct ProjectIndex {
    std::uint32_t format_version = 0;
    Json world;
    std::string active_draft_id;
    std::vector<std::pair<std::string, Json>> drafts;
    std::vector<std::pair<std::string, Json>> versions;
};

// Checks only the shape of the state file. A `format_version` of 2 passes here and is refused by
// `read_project_index`, with a different error.
std::expected<ProjectIndex, std::string> read_index(const Json& value) {
    static constexpr auto& kNames = kIndexNames;
    ProjectIndex index;
    auto ok = read_record(
        value, "ProjectIndex", kNames, 4,
        [&](std::size_t i, const Json& v) -> Fields {
            switch (i) {
                case 0: {
                    auto n = read_unsigned(v, "u32", UINT32_MAX);
                    if (!n) return std::unexpected(std::move(n.error()));
                    index.format_version = static_cast<std::uint32_t>(*n);
                    return {};
                }
                // Taken without a type check, so a world of the wrong type is not reported as a
                // type error here. The caller's look for a text `id` decides whether it is usable.
                case 1: index.world = v; return {};
                case 2: {
                    auto text = read_text(v);
                    if (!text) return std::unexpected(std::move(text.error()));
                    index.active_draft_id = std::move(*text);
                    return {};
                }
                case 3: {
                    auto drafts = read_entries(v, read_draft_index);
                    if (!drafts) return std::unexpected(std::move(drafts.error()));
                    index.drafts = std::move(*drafts);
                    return {};
                }
                // Index 4, `versions`, the only member that may be missing.
                default: {
                    auto versions = read_entries(v, read_version_index);
                    if (!versions) return std::unexpected(std::move(versions.error()));
                    index.versions = std::move(*versions);
                    return {};
                }
            }
        },
        [](std::size_t i) { return i == 4; });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return index;
}

// The first member of one of the three records given twice in its object
// form, in text order. A parsed object keeps only the last value, so the
// repeats come from the reading of the text; those the index does not read
// (inside the world record, of members it skips, of draft ids) are skipped
// with the members themselves.
std::optional<std::string> first_repeated_field(std::span<const JsonRepeatedMember> repeats) {
    // The way to a draft or version record: its map member (by name in the
    // object form, by position in the array form), then the record's key.
    const auto under = [](const std::vector<JsonPathStep>& path, std::size_t member) {
        // Exactly two steps lead to a record. One step is the map itself, where a repeat is a
        // repeated draft or version key, and three or more lie inside a record's member. So `name`
        // repeated under drafts, "a" is caught, while `id` repeated under world is not.
        if (path.size() != 2) return false;
        // An object step is held as text and an array step as a number. In the array form the path
        // to draft "a" is 3, "a", and position 3 matches the place of `drafts` in `kIndexNames`.
        if (const auto* name = std::get_if<std::string>(&path[0])) return *name == kIndexNames[member];
        return std::get<std::size_t>(path[0]) == member;
    };
    for (const auto& repeat : repeats) {
        std::span<const std::string_view> names;
        // An empty path is the top-level object.
        if (repeat.object_path.empty()) names = kIndexNames;
        else if (under(repeat.object_path, 3)) names = kDraftNames;
        else if (under(repeat.object_path, 4)) names = kVersionNames;
        else continue;
        // A repeat of a name outside the record's list is passed over, and the search goes on to
        // the next one.
        if (std::ranges::find(names, repeat.key) != names.end()) return repeat.key;
    }
    return std::nullopt;
}

// The file the next open would read first: the journal of an unfinished
// commit, else the project file.
std::expected<std::string_view, LocalApiError> choose_state_file(const std::filesystem::path& root,
                                                                 FileSystem& fs) {
    // The journal is looked for first, since the project file may be behind it while a commit is
    // unfinished.
    auto journal = resolve_project_path(root, kTransactionPath, fs);
    if (!journal) return std::unexpected(std::move(journal.error()));
    const auto st = fs.stat_at(AT_FDCWD, journal->string(), FollowLinks::Yes);
    // Being there is enough. If the journal is not a regular file, `require_state_file` refuses
    // it, and there is no falling back to the project file.
    if (st) return kTransactionPath;
    // Only ENOENT means there is no journal. Any other failure, such as a denied permission, is
    // returned, because going on could list an outdated state as if it were current.
    if (st.error().value() != ENOENT) return std::unexpected(io_error_to_api_error(st.error()));
    // Resolved only for the error it may give. Whether the project file exists is left to
    // `require_state_file`.
    auto project = resolve_project_path(root, kProjectStatePath, fs);
    if (!project) return std::unexpected(std::move(project.error()));
    return kProjectStatePath;
}

// Looks at the path twice. The look through links finds a missing target or an I/O error, and the
// look at the entry itself then refuses a symbolic link, even one that leads to a regular file.
std::expected<void, LocalApiError> require_state_file(const std::filesystem::path& path, FileSystem& fs) {
    const auto followed = fs.stat_at(AT_FDCWD, path.string(), FollowLinks::Yes);
    if (!followed) {
        if (followed.error().value() == ENOENT) return std::unexpected(project_required());
        return std::unexpected(io_error_to_api_error(followed.error()));
    }
    const auto own = fs.stat_at(AT_FDCWD, path.string(), FollowLinks::No);
    if (!own) return std::unexpected(io_error_to_api_error(own.error()));
    if (own->kind != FileKind::Regular) return std::unexpected(project_required());
    return {};
}

}  // namespace

std::expected<Json, LocalApiError> read_project_index(const std::filesystem::path& folder, FileSystem& fs) {
    if (auto ok = require_directory(folder, fs); !ok) return std::unexpected(std::move(ok.error()));
    // The canonical folder is the base for the file lookups below and is also the `path` given
    // back, so the result may differ from the `folder` passed in.
    auto canonical = fs.canonical_path(folder.string());
    if (!canonical) return std::unexpected(io_error_to_api_error(canonical.error()));
    const std::filesystem::path root(*canonical);

    auto relative = choose_state_file(root, fs);
    if (!relative) return std::unexpected(std::move(relative.error()));
    // Comes before the read so that a missing file gives `project_required`, which asks the user
    // to open the project first, and not whatever error the read would give.
    if (auto ok = require_state_file(root / *relative, fs); !ok) return std::unexpected(std::move(ok.error()));
    auto text = read_json_file_bytes(root, *relative, kMaxJsonFileBytes, fs);
    if (!text) return std::unexpected(std::move(text.error()));
    std::vector<JsonRepeatedMember> repeats;
    // Journal and project file go through the same parse and the same record rules from here on.
    auto value = parse_json_value_noting_repeats(*text, repeats);
    if (!value) return std::unexpected(json_error_to_api_error(value.error()));
    // Comes before `read_index`, which sees only one value per name and could not notice the
    // repeat. A repeated known field is therefore reported even if the record also has a wrong
    // type.
    if (auto repeated = first_repeated_field(repeats)) {
        return std::unexpected(api_error("invalid_json", detail::format("duplicate field `{}`", *repeated)));
    }
    auto index = read_index(*value);
    if (!index) return std::unexpected(api_error("invalid_json", index.error()));
    // Only version 1 is understood. The `id` must be present as text because callers get it as the
    // project's identity.
    if (index->format_version != 1 || !detail::text_member(index->world, "id")) {
        return std::unexpected(invalid_request_error(kBadProjectMessage));
    }

    Json drafts = Json::array();
    // Two passes put the active draft first and leave the others in their order: with keys a, b, c
    // and b active, the list is b, a, c. If no key matches `active_draft_id`, this pass adds
    // nothing and the next adds every draft, with no error.
    for (const auto& [key, entry] : index->drafts) {
        if (key == index->active_draft_id) drafts.push_back(entry);
    }
    for (const auto& [key, entry] : index->drafts) {
        if (key != index->active_draft_id) drafts.push_back(entry);
    }
    Json versions = Json::array();
    // The map keys are dropped, so each listed version is known only by the `id` in its own
    // record.
    for (const auto& [key, entry] : index->versions) versions.push_back(entry);
    // `name` and `settings` are passed on from the world as they stand, with no check of their
    // type here, so a caller has to be ready for null or an unexpected type.
    return Json::object({{"drafts", std::move(drafts)},
                         {"id", detail::member_or_null(index->world, "id")},
                         {"local", true},
                         {"name", detail::member_or_null(index->world, "name")},
                         {"path", root.native()},
                         {"settings", detail::member_or_null(index->world, "settings")},
                         {"versions", std::move(versions)}});
}

}  // namespace corvalen::local_authoring

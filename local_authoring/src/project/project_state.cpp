/*
 * Turns a parsed JSON value into a ProjectState and a ProjectState back into pretty-printed JSON
 * text. Reading takes an object or a positional array, and both forms end in read_member, which is
 * driven by an index into kMembers, so that table and the switch have to stay in step. The small
 * readers return an error text or nothing, and read_project_state turns the first error into its
 * unexpected result. Writing goes out in the order of the table; drafts and versions can be served
 * from texts the caller keeps between writes, while the other members are written from the state.
 */
#include "corvalen/local_authoring/project_state.h"

#include <array>
#include <cassert>
#include "text_format.h"
#include <optional>
#include <string_view>

#include "corvalen/protocol/json_writer.h"
#include "documents/document_texts.h"

namespace corvalen::local_authoring {
namespace {

// A name's position here is the case number in read_member and also its place in the array form,
// so moving or inserting an entry changes what existing arrays mean. The count 13 is repeated as
// plain text in the "invalid length" message.
constexpr std::array<std::string_view, 13> kMembers = {
    "format_version", "generation", "world",       "active_draft_id", "drafts", "versions",        "mirror_versions",
    "assets",         "prefabs",    "avatar_sets", "folders",         "jobs",   "save_operations",
};
// The first five names, `format_version` to `drafts`, must be present. The other eight keep what a
// fresh ProjectState holds when they are absent.
constexpr std::size_t kRequiredMembers = 5;

std::string float_text(double d) {
    std::string out;
    append_json_float(out, d);
    return out;
}

// Gives the error text on failure and nothing on success; `out` is written only on success. With a
// `max` of 0xFFFFFFFF, 4294967295 is taken and 4294967296 gives "invalid value: integer
// `4294967296`, expected u32". A float is refused even when it is whole, such as 1.0.
std::optional<std::string> read_u64(const Json& v, std::string_view type_name, std::uint64_t max,
                                    std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) return detail::format("invalid value: integer `{}`, expected {}", n, type_name);
        out = n;
        return std::nullopt;
    }
    // is_number_integer is true for unsigned values too, so the unsigned case has to come first: a
    // value above INT64_MAX read as signed would turn negative. What gets here is stored as
    // signed, and the sign is tested before the cast because -1 cast to unsigned would be
    // UINT64_MAX and pass as a u64.
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) {
            out = static_cast<std::uint64_t>(n);
            return std::nullopt;
        }
        return detail::format("invalid value: integer `{}`, expected {}", n, type_name);
    }
    if (v.is_number_float()) {
        return detail::format("invalid type: floating point `{}`, expected {}", float_text(v.get<double>()), type_name);
    }
    return detail::format("invalid type: {}, expected {}", describe_json_value(v), type_name);
}

// Moves the entries out of `v`, which is left holding emptied values. The source walks its keys in
// ascending order, so the end of `out` is the right hint for each insertion; `out` is expected to
// start empty, since an entry already there would win over the new one.
std::optional<std::string> read_map(Json& v, JsonMap& out) {
    if (!v.is_object()) return detail::format("invalid type: {}, expected a map", describe_json_value(v));
    auto& obj = v.get_ref<Json::object_t&>();
    for (auto& [key, entry] : obj) out.emplace_hint(out.end(), key, std::move(entry));
    return std::nullopt;
}

// `index` is a position in kMembers. An error can leave `state` partly filled, for instance with
// the folders before a bad one, so a caller has to drop the state when it gets a text back.
std::optional<std::string> read_member(std::size_t index, Json& v, ProjectState& state) {
    switch (index) {
        case 0: {
            std::uint64_t n = 0;
            if (auto e = read_u64(v, "u32", 0xFFFFFFFFu, n)) return e;
            // The range was already checked against 0xFFFFFFFF, so the narrowing loses nothing.
            state.format_version = static_cast<std::uint32_t>(n);
            return std::nullopt;
        }
        case 1: return read_u64(v, "u64", UINT64_MAX, state.generation);
        // Any JSON type is accepted for the world here, null included; a null still counts as a
        // present member.
        case 2: state.world = std::move(v); return std::nullopt;
        case 3:
            if (!v.is_string()) return detail::format("invalid type: {}, expected a string", describe_json_value(v));
            state.active_draft_id = std::move(v.get_ref<std::string&>());
            return std::nullopt;
        case 4: return read_map(v, state.drafts);
        case 5: return read_map(v, state.versions);
        case 6:
            if (!v.is_boolean()) return detail::format("invalid type: {}, expected a boolean", describe_json_value(v));
            state.mirror_versions = v.get<bool>();
            return std::nullopt;
        case 7: return read_map(v, state.assets);
        case 8: return read_map(v, state.prefabs);
        case 9: return read_map(v, state.avatar_sets);
        case 10:
            if (!v.is_array()) return detail::format("invalid type: {}, expected a sequence", describe_json_value(v));
            for (auto& element : v) {
                if (!element.is_string()) {
                    return detail::format("invalid type: {}, expected a string", describe_json_value(element));
                }
                state.folders.insert(std::move(element.get_ref<std::string&>()));
            }
            return std::nullopt;
        case 11: return read_map(v, state.jobs);
        case 12: return read_map(v, state.save_operations);
        default: return std::nullopt;
    }
}

// An exact, case-sensitive match. No result means a member this code does not know, which
// read_project_state passes over.
std::optional<std::size_t> member_index(std::string_view name) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (kMembers[i] == name) return i;
    }
    return std::nullopt;
}

void write_map(JsonWriter& w, const JsonMap& map) {
    w.begin_object();
    for (const auto& [key, value] : map) w.member(key, value);
    w.end_object();
}

}  // namespace

// Gives the words used after "invalid type:". Scalars show their value, strings quoted by the JSON
// string writer, while arrays and objects give just their kind, so a large container does not end
// up in a message.
std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return detail::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer: return detail::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: return detail::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: {
            std::string out = "string ";
            append_json_string(out, value.get_ref<const std::string&>());
            return out;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        // Binary and discarded values of the JSON library end here.
        default: return "unknown";
    }
}

// Takes the value by copy or move because its strings and members are moved out into the state. In
// the object form a bad member is reported before a missing one: with `versions` set to 3 and no
// `world`, the answer is the type error of `versions`.
std::expected<ProjectState, std::string> read_project_state(Json value) {
    ProjectState state;
    if (value.is_object()) {
        std::array<bool, kMembers.size()> seen{};
        // An ordered map, so this walk is already in byte order of the names.
        for (auto& [name, member] : value.get_ref<Json::object_t&>()) {
            const auto index = member_index(name);
            // An unknown member is ignored and has no place in the state, so it is gone from the
            // next text written.
            if (!index) continue;
            if (auto e = read_member(*index, member, state)) return std::unexpected(std::move(*e));
            seen[*index] = true;
        }
        // Walks the table, not the input, so of several missing members the earliest in kMembers
        // is named: an empty object gives "missing field `format_version`".
        for (std::size_t i = 0; i < kRequiredMembers; ++i) {
            if (!seen[i]) return std::unexpected(detail::format("missing field `{}`", kMembers[i]));
        }
        return state;
    }
    if (value.is_array()) {
        auto& elements = value.get_ref<Json::array_t&>();
        // Five to thirteen elements are accepted, the absent tail keeping its defaults. Four
        // elements give "invalid length 4" before any of them is looked at.
        if (elements.size() < kRequiredMembers) {
            return std::unexpected(detail::format("invalid length {}, expected struct ProjectState with 13 elements",
                                               elements.size()));
        }
        // An array that is too long still has its first thirteen elements read, so a wrong type
        // among them is reported ahead of the excess length.
        for (std::size_t i = 0; i < elements.size() && i < kMembers.size(); ++i) {
            if (auto e = read_member(i, elements[i], state)) return std::unexpected(std::move(*e));
        }
        if (elements.size() > kMembers.size()) {
            return std::unexpected(
                detail::format("invalid length {}, expected fewer elements in array", elements.size()));
        }
        return state;
    }
    return std::unexpected(
        detail::format("invalid type: {}, expected struct ProjectState", describe_json_value(value)));
}

namespace {

using RecordTexts = detail::ProjectDocumentTexts::RecordTexts;

// One record as a value of its own, its document from its kept texts.
std::string record_text(const Json& record, detail::DocumentTexts& document) {
    JsonWriter one(JsonStyle::Pretty);
    // The const lookup of "document" below needs the member to exist, hence the test. A record
    // without one is written whole and leaves `document` untouched.
    if (!record.is_object() || !record.contains("document")) {
        one.value(record);
    } else {
        one.object_with(record, "document", [&](JsonWriter& inner) { document.write(inner, record["document"]); });
    }
    return one.take();
}

// Drafts or versions, each record from its kept text, or written anew (its
// document from its kept texts) and kept.
void write_records(JsonWriter& w, const JsonMap& records, std::uint64_t generation,
                   std::map<std::string, detail::DocumentTexts, std::less<>>* texts, RecordTexts* whole) {
    // Both pointers are null or both are set; only the first is tested. Without them nothing is
    // kept and each record is written from the state.
    if (texts == nullptr) {
        write_map(w, records);
        return;
    }
    w.begin_object();
    [[maybe_unused]] std::size_t index = 0;
    for (const auto& [id, record] : records) {
        w.key(id);
        // The lookup goes by id alone and does not compare the record. Code that changes a record
        // therefore has to drop its entry in `whole` before the next write, or the earlier text
        // goes out again.
        auto kept = whole->find(id);
        if (kept == whole->end()) {
            kept = whole->emplace(id, record_text(record, (*texts)[id])).first;
        } else {
            // A kept text stands for its record only while the record is as
            // it was written. Builds with assertions hold one kept record per
            // commit to a fresh writing, in turn: all of them would make every
            // commit of those builds cost the whole project again.
            [[maybe_unused]] const bool checked_now = generation % records.size() == index;
            // With 3 records and generation 7, 7 % 3 is 1, so the record at index 1 is compared in
            // this commit and the one at index 2 in the next. The remainder has no zero divisor,
            // as this body runs only when there are records.
            assert(!checked_now || kept->second == JsonWriter(JsonStyle::Pretty).value(record).take());
        }
        w.value_text(kept->second);
        ++index;
    }
    w.end_object();
    // Records no longer in the state are not kept.
    std::erase_if(*texts, [&](const auto& entry) { return !records.contains(entry.first); });
    // The loop above left an entry in `whole` for each record, so equal sizes mean equal ids and
    // the scan can be skipped. Four texts against three records mean one is stale.
    if (whole->size() > records.size()) {
        std::erase_if(*whole, [&](const auto& entry) { return !records.contains(entry.first); });
    }
}

}  // namespace

std::string write_project_state(const ProjectState& state) { return detail::write_project_state_with(state, nullptr); }

// The order of the calls is the order of the members in the text and matches kMembers. With
// `texts` set, the kept texts are both used and updated, so the same object has to follow the same
// project from one write to the next.
std::string detail::write_project_state_with(const ProjectState& state, ProjectDocumentTexts* texts) {
    JsonWriter w(JsonStyle::Pretty);
    w.begin_object();
    w.key("format_version").unsigned_integer(state.format_version);
    w.key("generation").unsigned_integer(state.generation);
    w.member("world", state.world);
    w.key("active_draft_id").string(state.active_draft_id);
    w.key("drafts");
    // Drafts and versions keep separate texts, so an id that occurs in both maps does not pick up
    // the other's text.
    write_records(w, state.drafts, state.generation, texts != nullptr ? &texts->drafts : nullptr,
                  texts != nullptr ? &texts->draft_records : nullptr);
    w.key("versions");
    write_records(w, state.versions, state.generation, texts != nullptr ? &texts->versions : nullptr,
                  texts != nullptr ? &texts->version_records : nullptr);
    w.key("mirror_versions").boolean(state.mirror_versions);
    w.key("assets");
    write_map(w, state.assets);
    w.key("prefabs");
    write_map(w, state.prefabs);
    w.key("avatar_sets");
    write_map(w, state.avatar_sets);
    w.key("folders").begin_array();
    for (const auto& folder : state.folders) w.string(folder);
    w.end_array();
    w.key("jobs");
    write_map(w, state.jobs);
    w.key("save_operations");
    write_map(w, state.save_operations);
    w.end_object();
    return w.take();
}

ProjectState clone_project_state(const ProjectState& state) { return state; }

}  // namespace corvalen::local_authoring

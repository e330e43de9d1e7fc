/*
 * Converts diagnostic records between typed structs and JSON, and stamps new ones with the time,
 * system and versions. An entry's text is checked by parse_json_value, parsed again by LineReader
 * into a Json tree, then split by member_slots into one pointer per member, which small readers
 * turn into fields; the first error ends the work and comes back as text. Writing walks the same
 * structs with JsonWriter. Both directions share the name tables below, so the position of a name
 * is what ties the JSON text to an enum value.
 */
#include <webkit2/webkit2.h>

#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "corvalen/desktop/cli.h"
#include "corvalen/desktop/diagnostics.h"
#include "corvalen/desktop/shell/ipc.h"
#include "corvalen/protocol/json_writer.h"


namespace corvalen::desktop::diagnostics {
namespace {

using Names = std::span<const std::string_view>;

// In this and the next seven tables a name's index is the numeric value of its enum: read_enum
// casts the index to the enum, and write_enum uses the value as the index. "ERROR" stands at 1, so
// it reads as static_cast<Level>(1). Inserting or moving a name therefore needs the same change in
// the enum.
constexpr std::array<std::string_view, 2> kLevelNames{"INFO", "ERROR"};
constexpr std::array<std::string_view, 32> kOperationNames{
    "app_start",     "project_status", "project_create", "project_open",   "project_forget", "zip_import",
    "zip_export",    "json_save",      "mcp_config",     "web_account",    "web_sync",       "asset_upload",
    "asset",         "draft_create",   "draft_save",     "draft_delete",   "draft_edit",     "version_save",
    "version_delete", "trial_start",   "trial_end",      "trial_command",  "trial_sync",     "pointer_lock",
    "editor",        "scene",          "update_status",  "update_check",   "update_download", "update_install",
    "window",        "application"};
constexpr std::array<std::string_view, 9> kKindNames{"permission_denied", "not_found",   "invalid_data",
                                                     "conflict",          "storage_full", "unavailable",
                                                     "timeout",           "unsupported",  "other"};
constexpr std::array<std::string_view, 4> kSourceNames{"throw", "rejection", "event", "unsupported"};
constexpr std::array<std::string_view, 10> kExceptionNames{
    "NotAllowedError",     "SecurityError", "InvalidStateError", "NotSupportedError", "WrongDocumentError",
    "InUseAttributeError", "AbortError",    "TypeError",         "UnknownError",      "Other"};
constexpr std::array<std::string_view, 9> kReasonNames{"user_gesture", "recent_unlock", "exited_before_lock",
                                                       "not_focused",  "permission_denied", "other_lock",
                                                       "disconnected", "sandboxed",     "other"};
constexpr std::array<std::string_view, 4> kInputNames{"mouse", "touch", "pen", "other"};
constexpr std::array<std::string_view, 3> kLockedNames{"none", "self", "other"};

// The order here is the order of the array form and the meaning of s[0], s[1] and so on in the
// readers, so "look" is s[3] in read_diagnostic. The matching table of required flags runs in
// parallel and must change with it.
constexpr std::array<std::string_view, 4> kDiagnosticMembers{"level", "operation", "kind", "look"};
constexpr std::array<bool, 4> kDiagnosticRequired{true, true, false, false};
constexpr std::array<std::string_view, 11> kLookMembers{"source",    "exception", "reason", "input",
                                                        "trusted",   "focused",   "visible", "connected",
                                                        "active",    "locked",    "since_unlock_ms"};
// The false entries are at 1, 2, 8 and 10: exception, reason, active and since_unlock_ms. Those
// are the ones read_look reads with optional_member; a flag turned false for any other would let a
// null pointer reach required_member.
constexpr std::array<bool, 11> kLookRequired{true, false, false, true, true, true, true, true, false, true, false};
constexpr std::array<std::string_view, 6> kEntryMembers{"timestamp_ms", "os", "arch", "app_version",
                                                        "webview_version", "entry"};
// Only webview_version, at index 4, may be absent.
constexpr std::array<bool, 6> kEntryRequired{true, true, true, true, false, true};

// The largest unsigned 128-bit value, 2^128 - 1.
constexpr std::string_view kMaxU128 = "340282366920938463463374607431768211455";
// A version text longer than this is no version this program writes.
constexpr std::size_t kMaxVersionBytes = 64;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(Names names) {
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : ", ") + quoted(names[i]);
    return out;
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + shell::json_kind_description(value) + ", expected " + std::string(expected);
}

// Accepts a plain string or a one-member object whose value is null, so "ERROR" and {"ERROR":
// null} both give the value at index 1. Names must match exactly, case included; any other name
// fails with the list of known ones.
template <class E, std::size_t N>
std::expected<E, std::string> read_enum(const Json& value, const std::array<std::string_view, N>& names) {
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = value.get_ptr<const std::string*>();
    } else if (value.is_object() && value.size() == 1) {
        // The externally tagged form of a unit variant: {"NAME": null}.
        const auto& [key, inner] = *value.items().begin();
        if (!inner.is_null()) return std::unexpected(invalid_type(inner, "unit variant"));
        name = &key;
    } else {
        return std::unexpected(invalid_type(value, "string or map"));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == *name) return static_cast<E>(i);
    }
    return std::unexpected("unknown variant `" + *name + "`, expected " + expected_names(names));
}

std::expected<bool, std::string> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::string, std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The unsigned test has to come first, because is_number_integer() is true for unsigned values
// too. What is left for the second test is a signed integer, which in parsed text is one with a
// minus sign: 5 is read, -1 is an invalid value and 1.5 an invalid type.
std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        return std::unexpected("invalid value: " + shell::json_kind_description(value) + ", expected u64");
    }
    return std::unexpected(invalid_type(value, "u64"));
}

// Takes plain decimal digits with no sign and no leading zero: "0" passes, "007" does not.
bool is_u128_digits(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    // Without leading zeros a shorter text is a smaller number, and texts of equal length compare
    // as text just as they do as numbers. So 38 digits always fit, while 39 digits ending in 455
    // like the limit pass and the same ending in 456 fail.
    return digits.size() < kMaxU128.size() || (digits.size() == kMaxU128.size() && digits <= kMaxU128);
}

// Integers above 64 bits reach the value as binary holding their digits
// (see LineReader); everything else is an ordinary JSON number.
std::expected<std::string, std::string> read_u128(const Json& value) {
    // The number is returned as decimal text, so values below and above 64 bits leave in one form.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        std::string digits(bytes.begin(), bytes.end());
        // LineReader keeps a run of digits of any length, so the upper limit is first enforced
        // here: a 40-digit integer gets this far and is refused.
        if (is_u128_digits(digits)) return digits;
        return std::unexpected("invalid value: integer `" + digits + "`, expected u128");
    }
    if (value.is_number_integer()) {
        return std::unexpected("invalid value: " + shell::json_kind_description(value) + ", expected u128");
    }
    return std::unexpected(invalid_type(value, "u128"));
}

// The members of a record, by declaration index; an absent optional member
// (missing or null) is a null pointer. Object and array forms both read.
std::expected<std::vector<const Json*>, std::string> member_slots(const Json& value, std::string_view record,
                                                                 Names names, std::span<const bool> required) {
    // The slots point into `value` and copy nothing, so `value` must stay alive and unchanged
    // while they are used.
    std::vector<const Json*> slots(names.size(), nullptr);
    const std::string record_text = "struct " + std::string(record);
    if (value.is_array()) {
        // The array form has to name every member, the optional ones as null. A Diagnostic with
        // three elements is refused as too short even if only "look" was left out, and one with
        // five as too long.
        if (value.size() < names.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + record_text +
                                   " with " + std::to_string(names.size()) + " elements");
        }
        if (value.size() > names.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A null in a required place keeps its pointer, so the member's own reader reports a
            // wrong type. It also means required slots are non-null in the array form, where no
            // later check for them is made.
            if (!value[i].is_null() || required[i]) slots[i] = &value[i];
        }
        return slots;
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, record_text));
    for (const auto& [key, member] : value.items()) {
        const auto at = std::ranges::find(names, std::string_view(key));
        if (at == names.end()) {
            return std::unexpected("unknown field `" + key + "`, expected " + expected_names(names));
        }
        const auto index = static_cast<std::size_t>(at - names.begin());
        // As in the array form, null counts as absent only for optional members; a required one
        // given as null ends in a type error and not in "missing field".
        if (!member.is_null() || required[index]) slots[index] = &member;
    }
    // After this loop each required slot is non-null, which required_member relies on.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (required[i] && slots[i] == nullptr) return std::unexpected("missing field `" + std::string(names[i]) + "`");
    }
    return slots;
}

// Reads an optional member into `out` with `read`; an absent one stays none.
template <class T, class Read>
std::expected<void, std::string> optional_member(const Json* slot, std::optional<T>& out, Read read) {
    if (slot == nullptr) return {};
    auto value = read(*slot);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
}

// `slot` is dereferenced without a test, so it must belong to a member marked as required in the
// table given to member_slots. On failure `out` keeps what it had.
template <class T, class Read>
std::expected<void, std::string> required_member(const Json* slot, T& out, Read read) {
    auto value = read(*slot);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
}

// The returned reader holds `names` by reference, so the array must outlive it. The tables at the
// top of the namespace last as long as the program.
template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
    return [&names](const Json& v) { return read_enum<E>(v, names); };
}

std::expected<LookFailure, std::string> read_look(const Json& value) {
    auto slots = member_slots(value, "LookFailure", kLookMembers, kLookRequired);
    if (!slots) return std::unexpected(slots.error());
    const auto& s = *slots;
    LookFailure look;
    // The steps are only stored here and run one by one below, in member order. With both "source"
    // and "locked" wrong, the error is about "source", and the half-filled `look` is dropped.
    for (auto step : std::initializer_list<std::function<std::expected<void, std::string>()>>{
             [&] { return required_member(s[0], look.source, enum_reader<Source>(kSourceNames)); },
             [&] { return optional_member(s[1], look.exception, enum_reader<Exception>(kExceptionNames)); },
             [&] { return optional_member(s[2], look.reason, enum_reader<Reason>(kReasonNames)); },
             [&] { return required_member(s[3], look.input, enum_reader<Input>(kInputNames)); },
             [&] { return required_member(s[4], look.trusted, read_bool); },
             [&] { return required_member(s[5], look.focused, read_bool); },
             [&] { return required_member(s[6], look.visible, read_bool); },
             [&] { return required_member(s[7], look.connected, read_bool); },
             [&] { return optional_member(s[8], look.active, read_bool); },
             [&] { return required_member(s[9], look.locked, enum_reader<Locked>(kLockedNames)); },
             [&] { return optional_member(s[10], look.since_unlock_ms, read_u64); },
         }) {
        if (auto done = step(); !done) return std::unexpected(done.error());
    }
    return look;
}

// The inverse of read_enum. The value is used as an index without a check, so it must be one that
// has a name in the table.
template <class E, std::size_t N>
void write_enum(JsonWriter& w, E value, const std::array<std::string_view, N>& names) {
    w.string(names[static_cast<std::size_t>(value)]);
}

// Runs right after w.key(), so a value has to follow even when there is none to give. The null it
// writes is read back as absent by member_slots.
template <class E, std::size_t N>
void write_optional_enum(JsonWriter& w, const std::optional<E>& value, const std::array<std::string_view, N>& names) {
    if (value) {
        write_enum(w, *value, names);
    } else {
        w.null();
    }
}

// Absent members are written in two ways: `kind` and `look` are left out altogether, while the
// optional ones inside `look` are written as null. Both read back as none. Level 1 with operation
// 0 and neither extra gives just "level": "ERROR" and "operation": "app_start".
void write_diagnostic_to(JsonWriter& w, const Diagnostic& d) {
    w.begin_object();
    w.key("level");
    write_enum(w, d.level, kLevelNames);
    w.key("operation");
    write_enum(w, d.operation, kOperationNames);
    if (d.kind) {
        w.key("kind");
        write_enum(w, *d.kind, kKindNames);
    }
    if (d.look) {
        const LookFailure& l = *d.look;
        w.key("look").begin_object();
        w.key("source");
        write_enum(w, l.source, kSourceNames);
        w.key("exception");
        write_optional_enum(w, l.exception, kExceptionNames);
        w.key("reason");
        write_optional_enum(w, l.reason, kReasonNames);
        w.key("input");
        write_enum(w, l.input, kInputNames);
        w.key("trusted").boolean(l.trusted);
        w.key("focused").boolean(l.focused);
        w.key("visible").boolean(l.visible);
        w.key("connected").boolean(l.connected);
        w.key("active");
        if (l.active) {
            w.boolean(*l.active);
        } else {
            w.null();
        }
        w.key("locked");
        write_enum(w, l.locked, kLockedNames);
        w.key("since_unlock_ms");
        if (l.since_unlock_ms) {
            w.unsigned_integer(*l.since_unlock_ms);
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_object();
}

// Builds the value of one line while watching what the value type loses:
// a repeated member is remembered (the first one met), and an integer too
// wide for 64 bits is kept as binary holding its digits, which no JSON
// text can otherwise produce. The line was already read once with the
// common reader, so syntax, UTF-8 and depth are known to be fine.
class LineReader : public nlohmann::json_sax<Json> {
public:
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool b) override { return put(Json(b)); }
    bool number_integer(number_integer_t n) override { return put(Json(n)); }
    bool number_unsigned(number_unsigned_t n) override { return put(Json(n)); }
    bool number_float(number_float_t d, const string_t& text) override {
        // The parser reports an integer that does not fit 64 bits as a float, along with its
        // original text. Text of digits alone gives such an integer away: 18446744073709551615
        // still arrives as unsigned, 18446744073709551616 comes here and becomes binary. 1.5, 1e30
        // and a wide negative number contain other characters and stay floating-point.
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
            return put(Json::binary(std::vector<std::uint8_t>(text.begin(), text.end())));
        }
        return put(Json(d));
    }
    bool string(string_t& s) override { return put(Json(s)); }
    // The JSON format has no binary values, so the parser does not call this for text.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        open(Json::object());
        // Each open object has its own set of names, so a name used in both an outer and an inner
        // object is no duplicate.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        // insert() reports false for a name already in the innermost object. Only the first such
        // name is stored; parsing goes on.
        if (!keys_.back().insert(name).second && !duplicate_) duplicate_ = name;
        // The value that follows is placed under this name before any nested object can overwrite
        // it, since start_object places its container before its own keys arrive. One string is
        // therefore enough for all depths.
        key_ = name;
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open(Json::array());
        return true;
    }
    bool end_array() override {
        // Arrays have no entry in keys_, so only stack_ shrinks here.
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // Complete once the parse has succeeded. stack_ points at it and into it, so the reader must
    // stay where it is during the parse.
    Json root;
    std::optional<std::string> duplicate_;

private:
    // Stores a value in the innermost open container, or as the root if none is open, and returns
    // its final address so that open() can go on filling it there. Adding to a container may move
    // its earlier children, but only the innermost one grows, and pointers to its children have
    // been popped by then.
    Json* place(Json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated member keeps its last value, as the common reader does.
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    void open(Json container) { stack_.push_back(place(std::move(container))); }

    // The open objects and arrays, innermost last; empty before the root value starts and after it
    // ends.
    std::vector<Json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string key_;
};

// Turns the built tree into an Entry, passing the "entry" member on to read_diagnostic. The
// system, architecture and version members are accepted as any string; is_dotted_version is not
// applied to them here.
std::expected<Entry, std::string> read_entry_value(const Json& value) {
    auto slots = member_slots(value, "Entry", kEntryMembers, kEntryRequired);
    if (!slots) return std::unexpected(slots.error());
    const auto& s = *slots;
    Entry entry;
    for (auto step : std::initializer_list<std::function<std::expected<void, std::string>()>>{
             [&] { return required_member(s[0], entry.timestamp_ms, read_u128); },
             [&] { return required_member(s[1], entry.os, read_text); },
             [&] { return required_member(s[2], entry.arch, read_text); },
             [&] { return required_member(s[3], entry.app_version, read_text); },
             [&] { return optional_member(s[4], entry.webview_version, read_text); },
             [&] { return required_member(s[5], entry.entry, read_diagnostic); },
         }) {
        if (auto done = step(); !done) return std::unexpected(done.error());
    }
    return entry;
}

// Settled when the program is compiled, so it names the architecture of the build, not one asked
// of the running machine.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

}  // namespace

// Works on a value that is already built, where a repeated member can no longer be seen. That
// check belongs to read_diagnostic_entry, which has the text.
std::expected<Diagnostic, std::string> read_diagnostic(const Json& value) {
    auto slots = member_slots(value, "Diagnostic", kDiagnosticMembers, kDiagnosticRequired);
    if (!slots) return std::unexpected(slots.error());
    const auto& s = *slots;
    Diagnostic d;
    for (auto step : std::initializer_list<std::function<std::expected<void, std::string>()>>{
             [&] { return required_member(s[0], d.level, enum_reader<Level>(kLevelNames)); },
             [&] { return required_member(s[1], d.operation, enum_reader<Operation>(kOperationNames)); },
             [&] { return optional_member(s[2], d.kind, enum_reader<Kind>(kKindNames)); },
             [&] { return optional_member(s[3], d.look, read_look); },
         }) {
        if (auto done = step(); !done) return std::unexpected(done.error());
    }
    return d;
}

std::expected<Entry, std::string> read_diagnostic_entry(std::string_view text) {
    // The first pass supplies a detailed error text for malformed input; the second has only a
    // general one, because LineReader drops the details in parse_error.
    auto checked = parse_json_value(text);
    if (!checked) return std::unexpected(json_error_text(checked.error()));
    LineReader reader;
    // The last argument turns off strict mode, so this pass stops after one complete value without
    // requiring the end of the text.
    if (!Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, false)) {
        return std::unexpected(std::string("invalid JSON text"));
    }
    // Repeats at any depth are reported before members are checked: {"os": "a", "os": "b"} fails
    // for the duplicate, not for the absent timestamp_ms.
    if (reader.duplicate_) return std::unexpected("duplicate field `" + *reader.duplicate_ + "`");
    return read_entry_value(reader.root);
}

std::string write_diagnostic(const Diagnostic& diagnostic) {
    JsonWriter w;
    write_diagnostic_to(w, diagnostic);
    return w.take();
}

std::string write_diagnostic_entry(const Entry& entry) {
    JsonWriter w;
    w.begin_object();
    // The timestamp is held as decimal digits because it may exceed 64 bits, so it goes to the
    // writer as text and not as an integer.
    w.key("timestamp_ms").unsigned_digits(entry.timestamp_ms);
    w.key("os").string(entry.os);
    w.key("arch").string(entry.arch);
    w.key("app_version").string(entry.app_version);
    w.key("webview_version");
    if (entry.webview_version) {
        w.string(*entry.webview_version);
    } else {
        w.null();
    }
    w.key("entry");
    write_diagnostic_to(w, entry.entry);
    w.end_object();
    return w.take();
}

// Accepts one or more parts separated by dots, each a number that fits 32 bits. "2.44.1" and "7"
// pass; "", "1..2" and "1." fail because a part is empty.
bool is_dotted_version(std::string_view text) {
    if (text.size() > kMaxVersionBytes) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // std::from_chars does not take a plus sign, so one is removed first. "+1.2" passes, while
        // "++1" still has a plus left and fails the digit test.
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // With only digits left, this catches overflow: 4294967295 passes and 4294967296 does not.
        if (ec != std::errc() || end != part.data() + part.size()) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<std::string> read_webview_version() {
    // Computed on the first call and kept for the life of the process; C++ makes this
    // initialization happen once even with several threads. The functions report the WebKitGTK
    // library in use at run time, not the headers it was built with.
    static const std::optional<std::string> version = [] {
        std::string text = std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version());
        return is_dotted_version(text) ? std::optional<std::string>(std::move(text)) : std::nullopt;
    }();
    return version;
}

Entry make_entry_header_at(Diagnostic diagnostic, std::int64_t unix_ms) {
    Entry entry;
    // A time before 1970 becomes "0", since read_u128 refuses a minus sign: -5 gives "0" and 1500
    // gives "1500".
    entry.timestamp_ms = std::to_string(unix_ms < 0 ? 0 : unix_ms);
    entry.os = "linux";
    entry.arch = std::string(build_arch());
    entry.app_version = std::string(kAppVersion);
    entry.webview_version = read_webview_version();
    entry.entry = std::move(diagnostic);
    return entry;
}

Entry make_entry_header(Diagnostic diagnostic) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return make_entry_header_at(std::move(diagnostic),
                                std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace corvalen::desktop::diagnostics

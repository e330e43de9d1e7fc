// Builds the texts of read errors. Readers pick a function for the kind of failure, such as
// invalid_type or missing_field, and pass it what was found and what was expected; the describe_
// functions word the first half, the expect_ functions the second. Input strings pass through
// escape_for_error or lossy_utf8, which replace ill-formed UTF-8 so that it does not reach the
// message. PCRE2 decides which non-ASCII characters are shown as escapes, and the code unit width
// must be defined before pcre2.h is included, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "corvalen/protocol/codec/read_error.h"

#include <pcre2.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "corvalen/protocol/codec/input_value.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::protocol {
namespace {

// Characters shown as \u{hex} in a string description besides the ASCII
// controls: everything that does not print (other controls, format
// characters, private use, unassigned code points, separators other than the
// plain space) and combining marks, which would otherwise attach to the
// quote before them.
constexpr const char* kEscapedClass =
    "[\\p{Cc}\\p{Cf}\\p{Co}\\p{Cn}\\p{Zl}\\p{Zp}\\p{Zs}\\p{Grapheme_Extend}]";

// Lets unique_ptr release PCRE2 objects through the library's own free functions.
struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Returns null if the pattern did not compile. That result is kept as well, so compilation is not
// tried again.
const pcre2_code* escaped_class() {
    // Compiled once; a compiled pattern may be shared between threads.
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_UTF makes the class match whole code points instead of single bytes.
        return std::unique_ptr<pcre2_code, CodeDeleter>(pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(kEscapedClass), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
            &offset, nullptr));
    }();
    return code.get();
}

// Whether the non-ASCII character at text[pos] (a well-formed sequence) is
// escaped. Error texts only: this path is never taken on a successful read.
bool escapes_code_point(std::string_view text, std::size_t pos) {
    const pcre2_code* code = escaped_class();
    // Without a pattern, non-ASCII characters are shown as they are; an error text is still
    // produced.
    if (code == nullptr) return false;
    // One pair of offsets is enough, as the pattern has no groups.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create(1, nullptr));
    // Anchoring limits the test to the character at pos. An unanchored search would also report a
    // match further on and escape the wrong character.
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                               PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, md.get(), nullptr);
    // A match gives a positive count; no match and errors are negative, and both leave the
    // character unescaped.
    return rc > 0;
}

// Expects a well-formed sequence of n bytes, 1 to 4, as measured by utf8_sequence_length, and
// checks nothing itself. The lead byte gives its low bits and each later byte six more: E2 80 8B
// becomes 2 << 12 | 0 << 6 | 0B, which is U+200B.
char32_t decode(std::string_view text, std::size_t pos, std::size_t n) {
    // The step through unsigned char keeps bytes from 80 up from being sign-extended where char is
    // signed.
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
    switch (n) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

void append_hex_escape(std::string& out, char32_t cp) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

// Length of the maximal ill-formed subsequence at text[pos]: the longest
// prefix of a well-formed sequence that is there, at least one byte.
std::size_t ill_formed_length(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(pos);
    std::size_t need = 0;
    // Bounds for the second byte only; later bytes may be anything from 80 to BF. The lead bytes
    // below narrow them: E0 and F0 to rule out overlong forms, ED to rule out surrogates, F4 to
    // stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, or a lead byte that can begin no well-formed sequence, counts
        // alone.
        return 1;
    }
    std::size_t len = 1;
    // Stops at the first byte that does not fit, or at the end of a cut-off text. E2 82 41 gives
    // 2, leaving 41 to be read as "A"; ED A0 80 gives 1, because A0 is above the bound 9F.
    for (std::size_t k = 0; k < need && pos + len < text.size(); ++k) {
        const unsigned char c = at(pos + len);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        if (c < l || c > h) break;
        ++len;
    }
    return len;
}

// The name is inserted as given, without escaping.
std::string with_backquotes(std::string_view prefix, std::string_view name, std::string_view suffix) {
    std::string out;
    out.reserve(prefix.size() + name.size() + suffix.size() + 2);
    out += prefix;
    out += '`';
    out += name;
    out += '`';
    out += suffix;
    return out;
}

}  // namespace

// Keeps well-formed sequences and puts one replacement character in place of each ill-formed run,
// not of each byte: "a", E2, 82, "z" becomes "a", one replacement character, "z". Every step moves
// at least one byte on, so the loop ends.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t n = corvalen::utf8_sequence_length(bytes, pos);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            pos += ill_formed_length(bytes, pos);
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::string error_float_text(double value) {
    // NaN and the infinities are handled first because JSON has no number form for them.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string text;
    append_json_float(text, value);
    // The JSON writer signs positive exponents ("1e+16"); error texts do not.
    if (const auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
    return text;
}

// Makes a string fit to stand between double quotes in a message, which is why quotes and
// backslashes are escaped.
std::string escape_for_error(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default:
                    // The controls without a short form, and DEL, which lies above the printable
                    // range.
                    if (b < 0x20 || b == 0x7F) {
                        append_hex_escape(out, b);
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++pos;
            continue;
        }
        const std::size_t n = corvalen::utf8_sequence_length(text, pos);
        if (n == 0) {
            // Not text at all: shown as the replacement character, as a
            // lossy conversion of the bytes would.
            out += "\xEF\xBF\xBD";
            pos += ill_formed_length(text, pos);
            continue;
        }
        if (escapes_code_point(text, pos)) {
            append_hex_escape(out, decode(text, pos, n));
        } else {
            out.append(text.substr(pos, n));
        }
        pos += n;
    }
    return out;
}

// Scalars are described with their value, but arrays and objects by kind only, so their contents
// stay out of the message. The grouping agrees with InputValue::kind: binary counts as a sequence
// and discarded as null.
std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + error_float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string \"" + escape_for_error(value.get_ref<const std::string&>()) + "\"";
        case Json::value_t::array:
        case Json::value_t::binary:
            return "sequence";
        case Json::value_t::object:
            return "map";
    }
    return "null";
}

std::string describe_value(const InputValue& value) {
    // A view that is not a plain JSON value is a slice, an object view or an entry list, so its
    // kind can only be Array or Object.
    if (const Json* json = value.plain_json()) return describe_json(*json);
    return value.kind() == ValueKind::Array ? "sequence" : "map";
}

// One name gives `name`, two give `edit` or `grab`, and three or more give one of `set`, `add`,
// `max`. An empty list would leave a bare "one of ", so unknown_variant and unknown_field deal
// with that case before calling.
std::string name_list(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) return with_backquotes("", names[0], "");
    if (names.size() == 2) return with_backquotes("", names[0], " or ") + with_backquotes("", names[1], "");
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += with_backquotes("", names[i], "");
    }
    return out;
}

// Takes ready-made wording for callers that have no value to describe. Both parts are inserted
// unchanged, giving for example: invalid type: integer `5`, expected struct Transform.
ReadError invalid_type_described(std::string_view description, std::string_view expected) {
    std::string m = "invalid type: ";
    m += description;
    m += ", expected ";
    m += expected;
    return {std::move(m)};
}

ReadError invalid_type(const InputValue& found, std::string_view expected) {
    return invalid_type_described(describe_value(found), expected);
}

ReadError invalid_type_json(const Json& found, std::string_view expected) {
    return invalid_type_described(describe_json(found), expected);
}

// The counterpart for input whose type fits but whose value does not; the two differ only in the
// opening words.
ReadError invalid_value_described(std::string_view description, std::string_view expected) {
    std::string m = "invalid value: ";
    m += description;
    m += ", expected ";
    m += expected;
    return {std::move(m)};
}

ReadError invalid_value(const InputValue& found, std::string_view expected) {
    return invalid_value_described(describe_value(found), expected);
}

// With a count of 2 and expect_array_of_length(3) this reads: invalid length 2, expected an array
// of length 3.
ReadError invalid_length(std::size_t count, std::string_view expected) {
    std::string m = "invalid length ";
    m += std::to_string(count);
    m += ", expected ";
    m += expected;
    return {std::move(m)};
}

// The tag is shown as given, so a caller holding raw bytes converts them first, as
// identify_audience_scope_bytes does.
ReadError unknown_variant(std::string_view tag, std::span<const std::string_view> names) {
    if (names.empty()) return {with_backquotes("unknown variant ", tag, ", there are no variants")};
    return {with_backquotes("unknown variant ", tag, ", expected ") + name_list(names)};
}

// Unlike unknown_variant, this converts the key itself, so raw key bytes may be passed.
ReadError unknown_field(std::string_view key, std::span<const std::string_view> keys) {
    const std::string shown = lossy_utf8(key);
    if (keys.empty()) return {with_backquotes("unknown field ", shown, ", there are no fields")};
    return {with_backquotes("unknown field ", shown, ", expected ") + name_list(keys)};
}

ReadError missing_field(std::string_view key) { return {with_backquotes("missing field ", key, "")}; }

ReadError duplicate_field(std::string_view key) { return {with_backquotes("duplicate field ", key, "")}; }

// Names the union alone; neither the value found nor the reason each alternative failed is
// included.
ReadError untagged_no_match(std::string_view union_name) {
    return {"data did not match any variant of untagged enum " + std::string(union_name)};
}

ReadError recursion_limit_exceeded() { return {"recursion limit exceeded"}; }

std::string expect_array_of_length(std::size_t n) { return "an array of length " + std::to_string(n); }

std::string expect_struct(std::string_view name) { return "struct " + std::string(name); }

namespace {
// Only 1 takes the singular; 0 gives " with 0 elements".
std::string elements_suffix(std::size_t n) {
    return " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}
}  // namespace

// For a record that came as an array, where the number of fields matters: struct Transform with 3
// elements.
std::string expect_struct_with(std::string_view name, std::size_t fields) {
    return expect_struct(name) + elements_suffix(fields);
}

// Joins union and variant with "::", as in: struct variant Audience::Gm.
std::string expect_struct_variant(std::string_view union_name, std::string_view variant) {
    std::string out = "struct variant ";
    out += union_name;
    out += "::";
    out += variant;
    return out;
}

std::string expect_struct_variant_with(std::string_view union_name, std::string_view variant, std::size_t fields) {
    return expect_struct_variant(union_name, variant) + elements_suffix(fields);
}

std::string expect_internally_tagged(std::string_view union_name) {
    return "internally tagged enum " + std::string(union_name);
}

// The upper bound is exclusive: with 5 variants the text ends in "< 5" and the last valid index is
// 4.
std::string expect_variant_index(std::size_t variants) { return "variant index 0 <= i < " + std::to_string(variants); }

// States how many elements were taken, not how many were found: a reader that took 3 from a longer
// array reports "3 elements in sequence" as the expected part.
std::string expect_elements_in_sequence(std::size_t taken) {
    return std::to_string(taken) + (taken == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace corvalen::protocol

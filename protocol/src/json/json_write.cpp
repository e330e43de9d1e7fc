/*
 * Writes JSON text, from single floats and strings up to whole trees. JsonWriter keeps a stack of
 * open containers; its value methods first go through before_value, which sets the comma and line
 * break that belong before a value. Callers must pair begin and end calls and give each key one
 * value, as nothing here checks the nesting. With a sink, the buffer is handed on once it reaches
 * chunk_, so a last flush is needed for the rest; without one, the text stays in the writer until
 * it is taken.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen {

void append_json_float(std::string& out, double value) {
    // JSON has no form for NaN or the infinities, so they become null and do not read back as
    // floats.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in scientific form, "d.ddde±XX", taken apart
    // into sign, digit string and decimal exponent, then laid out again.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const bool negative = !sci.empty() && sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto e = sci.find('e');
    char digit_buf[32];
    std::size_t digit_count = 0;
    for (char c : sci.substr(0, e)) {
        // digit_buf has room to spare: the shortest form of a double needs at most 17 digits.
        if (c != '.') digit_buf[digit_count++] = c;
    }
    const std::string_view digits(digit_buf, digit_count);
    int exponent = 0;
    {
        std::string_view exp_text = sci.substr(e + 1);
        // from_chars accepts a minus sign but no plus, so the plus has to go first.
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }

    if (negative) out.push_back('-');
    // Plain notation covers exponents -5 to 15: 1e15 becomes 1000000000000000.0 and 1e-5 becomes
    // 0.00001, while 1e16 and 1e-6 come out as 1e+16 and 1e-6.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                // The ".0" makes the parser read the number back as a float, not an integer. 1200
                // has digits "12" and exponent 3, so two zeros and ".0" are added.
                out += ".0";
            } else {
                // 1234.5 has digits "12345" and exponent 3, so four digits go before the point.
                out += digits.substr(0, int_len);
                out.push_back('.');
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            // 0.0015 has digits "15" and exponent -3, which puts two zeros after the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // Written from the parsed number so the exponent is not padded: to_chars gives "1e-07", this
    // gives "1e-7".
    out += std::to_string(std::abs(exponent));
}

namespace {

// The bytes a JSON string holds as they are: ASCII but for the control
// characters, the quote and the backslash.
constexpr auto kStandsAsItIs = [] {
    std::array<bool, 256> table{};
    for (int b = 0x20; b < 0x80; ++b) table[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
    return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes that stand as they are go out in runs, not one at a time: most
    // of a text needs no escape.
    std::size_t run = 0;
    std::size_t pos = 0;
    // Copies the pending bytes from run up to pos. It must be called before an escape is written,
    // and run must then be moved past the escaped byte, or text would be lost or doubled.
    const auto end_run = [&] { out.append(text.data() + run, pos - run); };
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (kStandsAsItIs[b]) {
            ++pos;
            continue;
        }
        if (b >= 0x80) {
            // A valid sequence simply joins the run, so non-ASCII text goes out as UTF-8 without
            // escapes.
            if (const std::size_t n = utf8_sequence_length(text, pos); n != 0) {
                pos += n;
                continue;
            }
            end_run();
            out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
            // Moves on by one byte only, so the bytes after a bad one are examined afresh, and
            // each bad byte gets its own replacement character.
            run = ++pos;
            continue;
        }
        end_run();
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 0xF]);
        }
        run = ++pos;
    }
    end_run();
    out.push_back('"');
}

// ---- JsonWriter -------------------------------------------------------------

void JsonWriter::newline_indent() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

// A value after a key needs no separator, because key() has already written the comma and indent.
// A value at the top level has no siblings and gets none either.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == JsonStyle::Pretty) newline_indent();
}

void JsonWriter::open(char bracket, bool is_object) {
    // Must run before the new level is pushed, so that the comma is judged by the parent
    // container.
    before_value();
    out_.push_back(bracket);
    levels_.push_back(Level{is_object});
}

void JsonWriter::close(char bracket) {
    // Read before the pop removes the level. The pop in turn comes before the indent, so the
    // bracket lines up with its parent, and an empty container stays on one line as {} or [].
    const bool was_empty = levels_.back().empty;
    levels_.pop_back();
    if (style_ == JsonStyle::Pretty && !was_empty) newline_indent();
    out_.push_back(bracket);
}

JsonWriter& JsonWriter::begin_object() {
    open('{', true);
    return *this;
}
JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}
JsonWriter& JsonWriter::begin_array() {
    open('[', false);
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

// Needs an open object, since it uses the innermost level unchecked. after_key_ then tells the
// next value to skip its own separator.
JsonWriter& JsonWriter::key(std::string_view name) {
    Level& level = levels_.back();
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == JsonStyle::Pretty) newline_indent();
    append_json_string(out_, name);
    out_.push_back(':');
    if (style_ == JsonStyle::Pretty) out_.push_back(' ');
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
    return *this;
}
namespace {

// Decimal digits straight into the text, without a temporary string.
template <typename Integer>
void append_integer(std::string& out, Integer n) {
    // The longest results, 18446744073709551615 and -9223372036854775808, take 20 characters, so
    // to_chars cannot run out of room.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

}  // namespace

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t n) {
    before_value();
    append_integer(out_, n);
    return *this;
}
// The digits go out unquoted and unchecked, so the caller must pass a valid JSON number.
JsonWriter& JsonWriter::unsigned_digits(std::string_view digits) {
    before_value();
    out_ += digits;
    return *this;
}
JsonWriter& JsonWriter::signed_integer(std::int64_t n) {
    before_value();
    append_integer(out_, n);
    return *this;
}
JsonWriter& JsonWriter::floating(double d) {
    before_value();
    // -0.0 == 0.0 is true, so with FloatZero::Positive both zeros are written as 0.0; otherwise
    // the sign is kept.
    append_json_float(out_, float_zero_ == FloatZero::Positive && d == 0.0 ? 0.0 : d);
    return *this;
}
JsonWriter& JsonWriter::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}
JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

// Inserts ready-made JSON as it stands, without checking it or changing its indent.
JsonWriter& JsonWriter::json_text(std::string_view text) {
    before_value();
    out_ += text;
    maybe_flush();
    return *this;
}

// Inserts JSON text and shifts it to the present depth: two levels down in pretty style, each line
// after the first gains four spaces. In compact style or at the top level it is copied unchanged.
JsonWriter& JsonWriter::value_text(std::string_view text) {
    before_value();
    const std::size_t indent = style_ == JsonStyle::Pretty ? levels_.size() * 2 : 0;
    if (indent == 0) {
        out_ += text;
    } else {
        // Strings hold no raw line break, so every one is the writer's own.
        std::size_t from = 0;
        while (from < text.size()) {
            const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
            if (found == nullptr) {
                out_.append(text.data() + from, text.size() - from);
                break;
            }
            const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            // The count includes the line break itself, so the indent lands at the start of the
            // next line.
            out_.append(text.data() + from, at + 1 - from);
            out_.append(indent, ' ');
            from = at + 1;
        }
    }
    maybe_flush();
    return *this;
}

void JsonWriter::maybe_flush() {
    // chunk_ is a threshold, not a limit: one long string can make a piece larger than it.
    if (sink_ && out_.size() >= chunk_) flush();
}

void JsonWriter::flush() {
    if (!sink_ || out_.empty()) return;
    sink_(out_);
    out_.clear();
}

// Writes a copy of the object in which the member called name has its value supplied by write,
// whether or not it was there before. write must produce exactly one value.
JsonWriter& JsonWriter::object_with(const Json& object, std::string_view name,
                                    const std::function<void(JsonWriter&)>& write) {
    begin_object();
    bool written = false;
    const auto write_named = [&] {
        key(name);
        write(*this);
        written = true;
    };
    for (const auto& [k, member] : object.get_ref<const Json::object_t&>()) {
        // The place is found by key order, so the members must come sorted: adding b to a and c
        // gives a, b, c. If the name exists already, the new member goes out first and the old one
        // is skipped on the next line.
        if (!written && std::string_view(k) >= name) write_named();
        if (k == name) continue;
        key(k).value(member);
    }
    if (!written) write_named();
    return end_object();
}

// Nested values come back through here, so a sink receives a large tree in pieces while it is
// being written, not in one block at the end.
JsonWriter& JsonWriter::value(const Json& v) {
    JsonWriter& written = value_unflushed(v);
    maybe_flush();
    return written;
}

JsonWriter& JsonWriter::value_unflushed(const Json& v) {
    switch (v.type()) {
        // The containers are walked directly: the value's own iterators
        // ask its kind again at every step.
        case Json::value_t::object:
            begin_object();
            for (const auto& [k, member] : v.get_ref<const Json::object_t&>()) key(k).value(member);
            return end_object();
        case Json::value_t::array:
            begin_array();
            for (const auto& element : v.get_ref<const Json::array_t&>()) value(element);
            return end_array();
        case Json::value_t::string: return string(v.get_ref<const std::string&>());
        case Json::value_t::boolean: return boolean(v.get<bool>());
        case Json::value_t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
        case Json::value_t::number_integer: return signed_integer(v.get<std::int64_t>());
        case Json::value_t::number_float: return floating(v.get<double>());
        case Json::value_t::binary:  // never produced by corvalen; no JSON form
        case Json::value_t::discarded:
        case Json::value_t::null: return null();
    }
    return null();
}

// ---- whole values -----------------------------------------------------------

void append_compact_json(std::string& out, const Json& value) {
    JsonWriter writer(JsonStyle::Compact);
    writer.value(value);
    out += writer.text();
}

std::string to_compact_json(const Json& value) {
    // There is no sink, so maybe_flush does nothing and take() gets the whole text.
    return JsonWriter(JsonStyle::Compact).value(value).take();
}

std::string to_pretty_json(const Json& value) {
    return JsonWriter(JsonStyle::Pretty).value(value).take();
}

}  // namespace corvalen

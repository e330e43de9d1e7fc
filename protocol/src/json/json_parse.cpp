/*
 * Turns JSON text into a Json tree, or into a list of one object's members with the place of each
 * value, and stops at the first fault. Each public function makes a Parser for one text; both of
 * its entry points read values through parse_value and share one object loop, which hands keys and
 * members to callbacks. The parse functions share the position pos_, and when one returns false
 * error_ is already filled, so callers just pass the false up. If repeats are wanted, path_ grows
 * and shrinks in step with the recursion.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <variant>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_repeats.h"
#include "corvalen/protocol/utf8.h"
#include "json_error_kinds.h"

namespace corvalen {
namespace {

using Kind = JsonErrorKind;

// Recursive descent over the text. Recursion is bounded by kMaxJsonDepth, so
// the parser's own stack use is bounded whatever the input.
class Parser {
public:
    // The text is viewed, not copied, so it must outlive the parser. A parser serves one run, as
    // pos_ is not reset and error_ is moved out on failure.
    explicit Parser(std::string_view text, std::vector<JsonRepeatedMember>* repeats = nullptr)
        : text_(text), repeats_(repeats) {}

    std::expected<Json, JsonError> run() {
        skip_whitespace();
        Json result;
        if (!parse_value(result, 0)) return std::unexpected(std::move(error_));
        skip_whitespace();
        // Whitespace may surround the value but nothing else may follow it: "1 2" fails here at
        // column 3.
        if (pos_ != text_.size()) {
            fail(Kind::TrailingCharacters);
            return std::unexpected(std::move(error_));
        }
        return result;
    }

    // The members of a text that holds exactly one object, each with its
    // decoded key and where its value's text lies. Values are read with the
    // same rules as parse_json_value and then dropped.
    std::expected<std::vector<JsonMemberSpan>, JsonError> run_members(bool refuse_repeats) {
        std::vector<JsonMemberSpan> members;
        skip_whitespace();
        // Every branch that falls out of this chain has filled error_; success returns from inside
        // it. A blank text counts as cut short, not as a value of the wrong type.
        if (at_end()) fail(Kind::EofInValue);
        else if (peek() != '{') fail(Kind::ExpectedObject);
        else if (parse_members(members, refuse_repeats)) {
            skip_whitespace();
            if (pos_ == text_.size()) return members;
            fail(Kind::TrailingCharacters);
        }
        return std::unexpected(std::move(error_));
    }

private:
    bool parse_members(std::vector<JsonMemberSpan>& members, bool refuse_repeats) {
        std::set<std::string, std::less<>> seen;
        // Depth starts at 1 because this object is itself the first level, just as parse_value
        // would count it, so nested values meet the depth limit at the same place in both ways of
        // reading.
        return parse_object_members(1, [&](std::string&& key, std::size_t key_at, std::size_t value_at, Json&&) {
            // Reported at the key, although the check runs after its value has been read, so a
            // fault inside that value is reported first. The insert copies the key, which leaves
            // it whole for the move below. Repeats inside nested objects are not looked at here.
            if (refuse_repeats && !seen.insert(key).second) return fail_at(key_at, Kind::DuplicateKey);
            // pos_ is just past the value and before any whitespace, so the span is exact: in
            // `{"a": 12 }` it runs from 6 to 8, end excluded.
            members.push_back(JsonMemberSpan{std::move(key), value_at, pos_});
            return true;
        });
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // No bounds check: callers make sure first that the text has not ended.
    char peek() const { return text_[pos_]; }

    void skip_whitespace() {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Records the error at the current position; the line and column are
    // worked out only here, so the happy path never counts lines.
    bool fail(Kind kind) { return fail_at(pos_, kind); }

    bool fail_at(std::size_t at, Kind kind) {
        std::size_t line = 1;
        std::size_t line_start = 0;
        // A fault at the end of the text has at equal to its size, so the scan must stop there.
        const std::size_t end = std::min(at, text_.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        error_ = JsonError{std::string(json_error_description(kind)), line, end - line_start + 1, kind};
        return false;
    }

    // Expects whitespace to be skipped already and leaves pos_ right after the value. depth is the
    // number of containers open around it, so only objects and arrays add one; plain values can
    // sit at the deepest level allowed.
    bool parse_value(Json& out, std::size_t depth) {
        if (at_end()) return fail(Kind::EofInValue);
        switch (peek()) {
            case '{': return parse_object(out, depth + 1);
            case '[': return parse_array(out, depth + 1);
            case '"': {
                std::string s;
                if (!parse_string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': return parse_literal("true", Json(true), out);
            case 'f': return parse_literal("false", Json(false), out);
            case 'n': return parse_literal("null", Json(nullptr), out);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
                return fail(Kind::ExpectedValue);
        }
    }

    // Compares letter by letter so the error lands on the first letter that differs: "nul" ends
    // too early, "nulx" fails at the x. What follows a full word is left to the caller, so "truex"
    // is reported there.
    bool parse_literal(std::string_view word, Json value, Json& out) {
        for (char c : word) {
            if (at_end()) return fail(Kind::EofInValue);
            if (peek() != c) return fail(Kind::ExpectedIdent);
            ++pos_;
        }
        out = std::move(value);
        return true;
    }

    bool enter(std::size_t depth) {
        // Tested before the bracket is consumed, so the error points at the bracket that goes one
        // level too deep. Exactly kMaxJsonDepth nested containers still pass.
        if (depth > kMaxJsonDepth) return fail(Kind::RecursionLimit);
        return true;
    }

    bool parse_object(Json& out, std::size_t depth) {
        if (!enter(depth)) return false;
        out = Json::object();
        // The reference stays good for the whole loop because out is not assigned again while
        // members are read.
        auto& object = out.get_ref<Json::object_t&>();
        const auto on_key = [&](const std::string& key) {
            // The object holds the members read so far, so a key it already
            // has is a repeat; noted as the key is read, before its value,
            // so repeats are listed in text order.
            if (repeats_ != nullptr && object.contains(key)) note_repeat(key);
        };
        return parse_object_members(depth, on_key, [&](std::string&& key, std::size_t, std::size_t, Json&& member) {
            // A repeated key keeps its last value.
            object.insert_or_assign(std::move(key), std::move(member));
            return true;
        });
    }

    template <class OnMember>
    bool parse_object_members(std::size_t depth, OnMember&& on_member) {
        return parse_object_members(depth, [](const std::string&) {}, std::forward<OnMember>(on_member));
    }

    // Copies the path, since path_ only borrows keys that die as the recursion returns. For
    // `{"x":[{"a":1,"a":2}]}` it records the path x, 0 and the key a. A key that occurs three
    // times is noted twice.
    void note_repeat(const std::string& key) {
        JsonRepeatedMember repeat;
        repeat.object_path.reserve(path_.size());
        for (const auto& step : path_) {
            if (const auto* name = std::get_if<std::string_view>(&step)) repeat.object_path.emplace_back(std::string(*name));
            else repeat.object_path.emplace_back(std::get<std::size_t>(step));
        }
        repeat.key = key;
        repeats_->push_back(std::move(repeat));
    }

    // The members of the object at '{', each key handed to `on_key` as it is
    // read and each member to `on_member` with its key, where the key starts
    // and where its value's text begins.
    template <class OnKey, class OnMember>
    bool parse_object_members(std::size_t depth, OnKey&& on_key, OnMember&& on_member) {
        ++pos_;  // '{'
        skip_whitespace();
        // The empty object is dealt with before the loop, so a '}' met at the start of a round can
        // only follow a comma.
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_whitespace();
            if (at_end()) return fail(Kind::EofInObject);
            if (peek() != '"') {
                // `{"a":1,}` is reported at the brace, column 8.
                return fail(peek() == '}' ? Kind::TrailingComma : Kind::KeyNotString);
            }
            const std::size_t key_at = pos_;
            std::string key;
            if (!parse_string(key)) return false;
            skip_whitespace();
            if (at_end()) return fail(Kind::EofInObject);
            if (peek() != ':') return fail(Kind::ExpectedColon);
            ++pos_;
            // Called before this key joins path_, so a repeat noted here carries the path of the
            // object that holds it, not of the member.
            on_key(key);
            skip_whitespace();
            // Taken after the whitespace, so a member's span begins at the first byte of its
            // value.
            const std::size_t value_at = pos_;
            Json member;
            if (repeats_ != nullptr) path_.emplace_back(std::string_view(key));
            const bool read = parse_value(member, depth);
            // Must come before the key is moved below: path_ holds a view of it, which the move
            // would leave dangling. It also runs when the value failed, so that pushes and pops
            // stay paired.
            if (repeats_ != nullptr) path_.pop_back();
            if (!read) return false;
            if (!on_member(std::move(key), key_at, value_at, std::move(member))) return false;
            skip_whitespace();
            if (at_end()) return fail(Kind::EofInObject);
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return fail(Kind::ExpectedCommaOrBrace);
        }
    }

    bool parse_array(Json& out, std::size_t depth) {
        if (!enter(depth)) return false;
        ++pos_;  // '['
        out = Json::array();
        skip_whitespace();
        // As with objects, the empty array is settled first, so a ']' at the start of a round
        // means a trailing comma.
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_whitespace();
            if (at_end()) return fail(Kind::EofInList);
            if (peek() == ']') return fail(Kind::TrailingComma);
            Json element;
            // The element is not in the array yet, so the present size is its index.
            if (repeats_ != nullptr) path_.emplace_back(out.size());
            const bool read = parse_value(element, depth);
            if (repeats_ != nullptr) path_.pop_back();
            if (!read) return false;
            out.push_back(std::move(element));
            skip_whitespace();
            if (at_end()) return fail(Kind::EofInList);
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return fail(Kind::ExpectedCommaOrBracket);
        }
    }

    // Reads exactly four hex digits, in either case, and stops on the first byte that is not one.
    // "00e9" builds up as 0, 0, 14, 14 * 16 + 9 = 233.
    bool parse_hex4(std::uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail(Kind::EofInString);
            const char c = peek();
            std::uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail(Kind::InvalidEscape);
            unit = unit * 16 + digit;
            ++pos_;
        }
        return true;
    }

    // Expects a code point that is no surrogate and at most 0x10FFFF; parse_escape rules out the
    // rest. U+20AC takes the three-byte form: E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Enters with pos_ just past the backslash and appends the decoded character to out.
    bool parse_escape(std::string& out) {
        if (at_end()) return fail(Kind::EofInString);
        const char c = peek();
        ++pos_;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            // Steps back so the error points at the unknown letter, not at the byte after it.
            default: --pos_; return fail(Kind::InvalidEscape);
        }
        std::uint32_t unit;
        if (!parse_hex4(unit)) return false;
        // A low half may only come second, where the code below consumes it; one met first has no
        // partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(Kind::LoneTrailingSurrogate);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail(Kind::UnexpectedEndOfHexEscape);
            }
            pos_ += 2;
            std::uint32_t low;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(Kind::LoneLeadingSurrogate);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
    }

    bool parse_string(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            // Copy the run of plain bytes in one go.
            std::size_t run = pos_;
            while (run < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[run]);
                // Stops at any byte that needs a decision: the closing quote, an escape, a raw
                // control character or the start of a non-ASCII sequence.
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++run;
            }
            out.append(text_.substr(pos_, run - pos_));
            pos_ = run;
            if (at_end()) return fail(Kind::EofInString);
            const auto b = static_cast<unsigned char>(peek());
            if (b == '"') {
                ++pos_;
                return true;
            }
            if (b == '\\') {
                ++pos_;
                if (!parse_escape(out)) return false;
                continue;
            }
            if (b < 0x20) return fail(Kind::ControlCharacter);
            // A length of 0 means the bytes here are not well-formed UTF-8. Copying whole valid
            // sequences keeps every string in the tree valid UTF-8.
            const std::size_t n = utf8_sequence_length(text_, pos_);
            if (n == 0) return fail(Kind::InvalidUtf8);
            out.append(text_.substr(pos_, n));
            pos_ += n;
        }
    }

    // Checks the JSON grammar by hand before converting, because from_chars takes forms that JSON
    // forbids, such as leading zeros. The form then decides the type: a fraction or an exponent
    // makes a float, so 1 is an integer while 1.0 and 1e0 are floats.
    bool parse_number(Json& out) {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        const auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        // A lone "-" at the end of the text counts as cut short; "-x" is an invalid number.
        if (!digit()) return at_end() ? fail(Kind::EofInValue) : fail(Kind::InvalidNumber);
        if (peek() == '0') {
            ++pos_;
            // "01" fails at its second digit, since a leading zero must stand alone.
            if (digit()) return fail(Kind::InvalidNumber);
        } else {
            while (digit()) ++pos_;
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (!digit()) return at_end() ? fail(Kind::EofInValue) : fail(Kind::InvalidNumber);
            while (digit()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digit()) return at_end() ? fail(Kind::EofInValue) : fail(Kind::InvalidNumber);
            while (digit()) ++pos_;
        }
        const std::string_view literal = text_.substr(start, pos_ - start);
        const char* first = literal.data();
        const char* last = literal.data() + literal.size();

        if (!is_float) {
            // Non-negative integers are held as unsigned, which reaches 18446744073709551615. One
            // more than that fails the conversion and drops through to the float code below.
            if (!negative) {
                std::uint64_t u = 0;
                if (std::from_chars(first, last, u).ec == std::errc{}) {
                    out = u;
                    return true;
                }
            } else {
                // Negative integers go down to -9223372036854775808; anything lower also drops
                // through to the float code.
                std::int64_t i = 0;
                if (std::from_chars(first, last, i).ec == std::errc{}) {
                    // "-0" is the integer zero, which is held as unsigned.
                    if (i == 0) out = std::uint64_t{0};
                    else out = i;
                    return true;
                }
            }
            // Integers beyond 64 bits fall back to the nearest float.
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(first, last, d);
        if (ec == std::errc::result_out_of_range) {
            // Underflow rounds to zero; overflow has no representation.
            const auto e = literal.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && literal.size() > e + 1 && literal[e + 1] == '-';
            // pos_ is already past the number, so the start is passed to make the error point at
            // its first character.
            if (!tiny) return fail_at(start, Kind::NumberOutOfRange);
            // The sign survives rounding to zero. A written "-0.0" likewise stays a negative float
            // zero, unlike the integer "-0".
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc{} || ptr != last) {
            return fail_at(start, Kind::InvalidNumber);
        }
        out = d;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    JsonError error_;
    // Where repeated members go, or null when they are not noted; then the
    // way down to the value being read, its keys borrowed from the members
    // being read (each alive until its value is read).
    std::vector<JsonRepeatedMember>* repeats_ = nullptr;
    std::vector<std::variant<std::string_view, std::size_t>> path_;
};

}  // namespace

std::expected<Json, JsonError> parse_json_value(std::string_view text) {
    return Parser(text).run();
}

std::expected<Json, JsonError> parse_json_value_noting_repeats(std::string_view text,
                                                                std::vector<JsonRepeatedMember>& repeats) {
    // Collected apart from the caller's vector, which is replaced on success, not added to, and
    // left as it was when the text fails to parse.
    std::vector<JsonRepeatedMember> found;
    auto value = Parser(text, &found).run();
    if (value) repeats = std::move(found);
    return value;
}

// Refuses a repeated key in the outer object. The spans are offsets into the given text, so they
// are of use only alongside that same text.
std::expected<std::vector<JsonMemberSpan>, JsonError> read_json_object_members(std::string_view text) {
    return Parser(text).run_members(true);
}

// Accepts repeated keys and lists each occurrence in text order, so the same key can appear more
// than once in the result.
std::expected<std::vector<JsonMemberSpan>, JsonError> list_json_object_members(std::string_view text) {
    return Parser(text).run_members(false);
}

}  // namespace corvalen

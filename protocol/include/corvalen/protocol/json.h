#pragma once
// The one JSON value type of corvalen and the operations every module shares.
//
// Objects are std::map-backed and therefore kept in ascending byte order of
// their keys; every text written from a Json lists members in that order.
// Numbers keep their kind: non-negative integers are unsigned, negative ones
// signed, everything written with a fraction or exponent is a float.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvalen {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects accepted from outside input. The
// value type copies, compares and destroys recursively, so an unbounded depth
// lets a hostile document overflow the stack; 128 is far beyond any document
// this system writes.
inline constexpr std::size_t kMaxJsonDepth = 128;

// What the parser found wrong, one value per fault it reports; `Other` is
// a failure made outside the parser (a record reader's own text).
enum class JsonErrorKind : std::uint8_t {
    Other, RecursionLimit, TrailingCharacters, TrailingComma, EofInValue, EofInObject, EofInList, EofInString,
    ExpectedObject, ExpectedValue, ExpectedIdent, ExpectedColon, ExpectedCommaOrBrace, ExpectedCommaOrBracket,
    KeyNotString, DuplicateKey, InvalidEscape, UnexpectedEndOfHexEscape, LoneLeadingSurrogate,
    LoneTrailingSurrogate, ControlCharacter, InvalidUtf8, InvalidNumber, NumberOutOfRange,
};

// A failure to read JSON text. `line` and `column` count from 1; a line of 0
// means the error has no position. The parser's `description` is the
// English text of its `kind`.
struct JsonError {
    std::string description;
    std::size_t line = 0;
    std::size_t column = 0;
    JsonErrorKind kind = JsonErrorKind::Other;
};

// "{description} at line {line} column {column}", or the description alone
// when the error has no position.
std::string json_error_text(const JsonError& error);

// The author's words for the failure, by its kind, with the place the
// parser stopped: "JSONの入れ子が深すぎます（1行465列）。". Every text that
// shows a JSON reading failure to the author takes it from here.
std::string json_error_author_text(const JsonError& error);

// Parses exactly one JSON value. Whitespace (space, tab, CR, LF) may surround
// it; anything else after it is "trailing characters". Strings must be valid
// UTF-8, nesting deeper than kMaxJsonDepth is refused, a repeated key keeps
// its last value and "-0" reads as the unsigned integer 0.
std::expected<Json, JsonError> parse_json_value(std::string_view text);

// One member of an object text: its decoded key and the byte span
// [value_begin, value_end) of its value's text, from the value's first to
// its last character.
struct JsonMemberSpan {
    std::string key;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

// Reads a text that holds exactly one object, optionally surrounded by
// whitespace, with the rules of parse_json_value, and lists its members in
// text order. Unlike parse_json_value a key that occurs twice in the object
// is refused ("duplicate key"); keys of nested objects are not checked.
// Used where a text has to be edited in place.
std::expected<std::vector<JsonMemberSpan>, JsonError> read_json_object_members(std::string_view text);
// As read_json_object_members, but a repeated key is listed again where it
// stands, for a reader that reports repeats in its own words.
std::expected<std::vector<JsonMemberSpan>, JsonError> list_json_object_members(std::string_view text);

// Strict equality: an integer never equals a float (1 != 1.0), while the
// signed and unsigned kinds of one integer value are equal. nlohmann's own
// operator== converts between kinds and must not be used where it matters.
bool json_equal(const Json& a, const Json& b);
// json_equal and, besides, every float the same bits: 0.0 is not -0.0 (the
// two are written differently), for a cache that stands for a value's text.
bool json_identical(const Json& a, const Json& b);

// Byte-stable compact text: no whitespace, keys in byte order, floats in
// shortest round-trip form (see append_json_float). Digests hash this text.
std::string to_compact_json(const Json& value);
void append_compact_json(std::string& out, const Json& value);

// Two-space indented text, one member or element per line.
std::string to_pretty_json(const Json& value);

// Shortest decimal text that reads back as the same double: plain when the
// decimal exponent lies in [-5, 15] ("2.0", "0.00001"), otherwise
// "d.ddde±X" ("1e+16", "1.5e-7"); negative zero is "-0.0"; NaN and the
// infinities have no JSON form and are written as null.
void append_json_float(std::string& out, double value);

// A JSON string literal with quotes. Invalid UTF-8 is written as U+FFFD so
// the output always parses back.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvalen

// The shared reading frame, exercised through small records declared the way
// every protocol record is declared.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/test_support.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/protocol/value_records.h"

// A namespace of its own: the records below are named like the protocol's.
namespace corvalen::protocol::record_frame_test {
namespace {

using testing::outcome;
using testing::parse;

// One required and one optional field. The member's type decides which: a plain member must be
// present, while a std::optional one may be absent or null.
struct AutomationRun {
    std::string automation_id;
    std::optional<bool> confirmed;
};
// The order of the fields is part of the format. It gives the position of each value in the array
// form and the order of names in the "unknown field" message.
constexpr auto kAutomationRun =
    record<AutomationRun>("AutomationRun", field<kind::Text>("automation_id", &AutomationRun::automation_id),
                          field<kind::Boolean>("confirmed", &AutomationRun::confirmed))
        .refusing_unknown_keys();

// The same shape as AutomationRun but without refusing unknown keys, so that the two case tables
// show what that one setting changes.
struct ObjectTarget {
    std::string target_object_id;
    std::optional<bool> force_release;
};
constexpr auto kObjectTarget =
    record<ObjectTarget>("ObjectTarget", field<kind::Text>("target_object_id", &ObjectTarget::target_object_id),
                         field<kind::Boolean>("force_release", &ObjectTarget::force_release));

// Every member is optional so that a case can give a single key and test one value kind without a
// missing-field error getting in the way.
struct Values {
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
    std::optional<double> f;
    std::optional<std::array<double, 3>> v3;
    std::optional<LeaseMode> mode;
    std::optional<std::vector<std::string>> names;
    std::optional<std::map<std::string, Json>> entries;
    std::optional<Json> any;
    std::optional<Json> object;
};
constexpr auto kValues = record<Values>(
    "Values", field<kind::U64>("u", &Values::u), field<kind::I64>("i", &Values::i), field<kind::F64>("f", &Values::f),
    field<kind::Vec3>("v3", &Values::v3), field<kind::Enum<LeaseMode>>("mode", &Values::mode),
    field<kind::List<kind::Text>>("names", &Values::names),
    field<kind::Map<kind::AnyJson>>("entries", &Values::entries), field<kind::AnyJson>("any", &Values::any),
    field<kind::JsonObject>("object", &Values::object));

// Some of the kinds from Values again, as plain members, because null and absence are treated
// differently once a value is required.
struct Required {
    std::vector<std::string> names;
    Json entries;
    Json any;
};
constexpr auto kRequired =
    record<Required>("Required", field<kind::List<kind::Text>>("names", &Required::names),
                     field<kind::JsonObject>("entries", &Required::entries), field<kind::AnyJson>("any", &Required::any));

// A single field, needed for the singular "1 element" in the length errors.
struct TimerRef {
    std::string timer_id;
};
constexpr auto kTimerRef = record<TimerRef>("TimerRef", field<kind::Text>("timer_id", &TimerRef::timer_id));

struct Empty {};
constexpr auto kEmpty = record<Empty>("Empty");

// Mixes the ways a field can be present. `needed` may be null or absent in an object but must have
// its element in an array, and `count` keeps its initial 7 when it is left out.
struct Shaped {
    std::optional<std::string> first;
    std::optional<std::string> needed;
    std::string second;
    std::uint64_t count = 7;
};
constexpr auto kShaped =
    record<Shaped>("Shaped", field<kind::Text>("first", &Shaped::first),
                   field<kind::Text>("needed", &Shaped::needed, Presence::OptionalElementNeeded),
                   field<kind::Text>("second", &Shaped::second),
                   field<kind::U64>("count", &Shaped::count, Presence::Defaulted));

struct Document {
    std::string id;
};
// Errors use the name given to the layout, not the C++ type, so this one reports itself as
// "WorldDocument".
constexpr auto kDocument = record<Document>("WorldDocument", field<kind::Text>("id", &Document::id)).without_array_form();

struct Holder {
    runtime_core::Transform transform;
    std::optional<runtime_core::Transform> spare;
};
// Both fields hand their value to read_transform, once as a required member and once as an
// optional one.
constexpr auto kHolder = record<Holder>("Holder", field<kind::With<&read_transform>>("transform", &Holder::transform),
                                        field<kind::With<&read_transform>>("spare", &Holder::spare));

// Turns a reading into text that a table can compare: "ok" on success, otherwise the error
// message. The parsed value has a name here so that it outlives the InputValue made from it.
template <class Layout>
std::string read_buffered(const char* json, const Layout& layout) {
    const Json value = parse(json);
    return outcome(read_record(InputValue::buffered(value), layout));
}

// The same reading on the direct path. In the cases here the path shows only in the message for
// surplus array elements.
template <class Layout>
std::string read_direct(const char* json, const Layout& layout) {
    const Json value = parse(json);
    return outcome(read_record(InputValue::direct(value), layout));
}

struct Case {
    const char* json;
    const char* outcome;
};

TEST(RecordFrame, AutomationRunCases) {
    // Entries are visited in key order and the first fault ends the reading. With `automation_id`
    // set to 5, the key "aaa" sorts before it and is refused first, while "zzz" sorts after it and
    // the type error wins. In the array form the declared elements are read before the length is
    // checked, so [5, true, 3] reports the 5 and not the third element.
    const Case cases[] = {
        {R"({"automation_id": "a1"})", "ok"},
        {R"({"automation_id": "a1", "confirmed": null})", "ok"},
        {R"({"confirmed": true})", "missing field `automation_id`"},
        {R"({})", "missing field `automation_id`"},
        {R"({"automation_id": null})", "invalid type: null, expected a string"},
        {R"({"automation_id": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"automation_id": 2.0})", "invalid type: floating point `2.0`, expected a string"},
        {R"({"automation_id": ["a1"]})", "invalid type: sequence, expected a string"},
        {R"({"automation_id": {}})", "invalid type: map, expected a string"},
        {R"({"automation_id": "a1", "confirmed": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"automation_id": "a1", "x": 1})", "unknown field `x`, expected `automation_id` or `confirmed`"},
        {R"({"automation_id": 5, "aaa": 1})", "unknown field `aaa`, expected `automation_id` or `confirmed`"},
        {R"({"automation_id": 5, "zzz": 1})", "invalid type: integer `5`, expected a string"},
        {R"({"Automation_id": "a1"})", "unknown field `Automation_id`, expected `automation_id` or `confirmed`"},
        {R"({"": "a1"})", "unknown field ``, expected `automation_id` or `confirmed`"},
        {R"(["a1"])", "ok"},
        {R"(["a1", null])", "ok"},
        {R"(["a1", true])", "ok"},
        {R"([])", "invalid length 0, expected struct AutomationRun with 2 elements"},
        {R"(["a1", true, 3])", "invalid length 3, expected 2 elements in sequence"},
        {R"([5, true, 3])", "invalid type: integer `5`, expected a string"},
        {R"(null)", "invalid type: null, expected struct AutomationRun"},
        {R"(7)", "invalid type: integer `7`, expected struct AutomationRun"},
        {R"(true)", "invalid type: boolean `true`, expected struct AutomationRun"},
        {R"("run")", "invalid type: string \"run\", expected struct AutomationRun"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_buffered(c.json, kAutomationRun), c.outcome) << c.json;
}

TEST(RecordFrame, ReadsTheValues) {
    const Json value = parse(R"(["a1", true])");
    auto r = read_record(InputValue::buffered(value), kAutomationRun);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->automation_id, "a1");
    EXPECT_EQ(r->confirmed, true);

    // An empty string is a value like any other and satisfies a required field, whereas null
    // leaves the optional one without a value.
    const Json nulled = parse(R"({"automation_id": "", "confirmed": null})");
    auto n = read_record(InputValue::buffered(nulled), kAutomationRun);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->automation_id, "");
    EXPECT_FALSE(n->confirmed.has_value());
}

TEST(RecordFrame, ObjectTargetCases) {
    // Missing fields are looked for after all entries have been read, so {"force_release": 7}
    // reports the wrong type and not the absent `target_object_id`. A key in other letter case is
    // simply unknown and is skipped here along with its value, even one of the wrong type.
    const Case cases[] = {
        {R"({})", "missing field `target_object_id`"},
        {R"({"force_release": 7})", "invalid type: integer `7`, expected a boolean"},
        {R"({"target_object_id": "o", "extra": [[null]]})", "ok"},
        {R"({"target_object_id": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"target_object_id": "o", "force_release": null})", "ok"},
        {R"({"TARGET_OBJECT_ID": 1, "target_object_id": "o"})", "ok"},
        {R"([])", "invalid length 0, expected struct ObjectTarget with 2 elements"},
        {R"(["o"])", "ok"},
        {R"(["o", false, {"anything": 1}])", "invalid length 3, expected 2 elements in sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct ObjectTarget"},
        {R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct ObjectTarget"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_buffered(c.json, kObjectTarget), c.outcome) << c.json;
}

// A surplus is worded differently on the two paths: buffered input names the expected count,
// direct input only asks for fewer elements. Too few elements read the same on both.
TEST(RecordFrame, SurplusElementsDependOnThePath) {
    EXPECT_EQ(read_direct(R"(["a1", true, 3])", kAutomationRun), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_buffered(R"(["a", "b"])", kTimerRef), "invalid length 2, expected 1 element in sequence");
    EXPECT_EQ(read_direct(R"(["a", "b"])", kTimerRef), "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(read_buffered(R"([])", kTimerRef), "invalid length 0, expected struct TimerRef with 1 element");
    EXPECT_EQ(read_direct(R"([])", kTimerRef), "invalid length 0, expected struct TimerRef with 1 element");
}

TEST(RecordFrame, ValueKinds) {
    // An integer outside the range is an invalid value, while a float is an invalid type even when
    // it is whole, as with 2.0 for u64. The reverse is allowed: f64 accepts integers. Elements of
    // a vector are read in turn, so [1, "x"] reports the string before the short length, but a
    // fourth element is only counted and its type never matters. An enum given as a map has its
    // key looked up before its payload, so {"lock": 1} is an unknown variant.
    const Case cases[] = {
        {R"({"u": 18446744073709551615})", "ok"},
        {R"({"u": 0})", "ok"},
        {R"({"u": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"u": 1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"u": 2.0})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"u": 1e20})", "invalid type: floating point `1e20`, expected u64"},
        {R"({"u": "1"})", "invalid type: string \"1\", expected u64"},
        {R"({"i": -9223372036854775808})", "ok"},
        {R"({"i": 9223372036854775807})", "ok"},
        {R"({"i": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i": 1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"f": 3})", "ok"},
        {R"({"f": -3})", "ok"},
        {R"({"f": "3"})", "invalid type: string \"3\", expected f64"},
        {R"({"f": true})", "invalid type: boolean `true`, expected f64"},
        {R"({"v3": [1, 2, 3]})", "ok"},
        {R"({"v3": [1, 2]})", "invalid length 2, expected an array of length 3"},
        {R"({"v3": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"v3": [1, 2, 3, "x"]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"v3": [1, true, 3]})", "invalid type: boolean `true`, expected f64"},
        {R"({"v3": [1, "x"]})", "invalid type: string \"x\", expected f64"},
        {R"({"v3": {}})", "invalid type: map, expected an array of length 3"},
        {R"({"mode": "edit"})", "ok"},
        {R"({"mode": {"edit": null}})", "ok"},
        {R"({"mode": {"edit": {}}})", "ok"},
        {R"({"mode": "Edit"})", "unknown variant `Edit`, expected `edit` or `grab`"},
        {R"({"mode": {}})", "invalid value: map, expected map with a single key"},
        {R"({"mode": {"edit": null, "grab": null}})", "invalid value: map, expected map with a single key"},
        {R"({"mode": {"edit": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"mode": {"lock": 1}})", "unknown variant `lock`, expected `edit` or `grab`"},
        {R"({"mode": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"names": null})", "ok"},
        {R"({"names": []})", "ok"},
        {R"({"names": ["a", 3]})", "invalid type: integer `3`, expected a string"},
        {R"({"names": "a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"entries": {"b": [1], "a": null}})", "ok"},
        {R"({"entries": []})", "invalid type: sequence, expected a map"},
        {R"({"any": [1, {"x": null}]})", "ok"},
        {R"({"object": {"x": 1}})", "ok"},
        {R"({"object": "x"})", "invalid type: string \"x\", expected a map"},
        // The first faulty entry in key order is the one reported.
        {R"({"u": -1, "f": "x"})", "invalid type: string \"x\", expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_buffered(c.json, kValues), c.outcome) << c.json;
}

TEST(RecordFrame, ValueKindResults) {
    // `u` and `object` are left out on purpose, so the reading also has to succeed with optional
    // fields absent.
    const Json value = parse(R"({"f": 3, "i": -4, "mode": {"grab": {}}, "names": [], "entries": {"b": 1, "a": 2.5},
                               "any": null, "v3": [1, 2.5, -3]})");
    auto r = read_record(InputValue::buffered(value), kValues);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The integer 3 in the input is converted to a double.
    EXPECT_EQ(r->f, 3.0);
    EXPECT_EQ(r->i, -4);
    EXPECT_EQ(r->mode, LeaseMode::Grab);
    ASSERT_TRUE(r->names.has_value());
    EXPECT_TRUE(r->names->empty());
    ASSERT_TRUE(r->entries.has_value());
    // The input has "b" before "a"; the std::map gives them back in key order.
    EXPECT_EQ(r->entries->begin()->first, "a");
    EXPECT_TRUE(json_equal(r->entries->at("a"), Json(2.5)));
    // An optional JSON value given as null is none, never a JSON null.
    EXPECT_FALSE(r->any.has_value());
    EXPECT_EQ(r->v3, (std::array<double, 3>{1.0, 2.5, -3.0}));
}

// Where Values accepts null as "no value", the same kinds as required members pass null on to
// their reader, and a list or an object refuses it by type.
TEST(RecordFrame, RequiredContainersAndJsonValues) {
    EXPECT_EQ(read_buffered(R"({"names": null, "entries": {}, "any": 1})", kRequired),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(read_buffered(R"({"names": [], "entries": null, "any": 1})", kRequired),
              "invalid type: null, expected a map");
    // Absence and null are different things for a required JSON value: leaving `any` out is an
    // error, giving it as null is not.
    EXPECT_EQ(read_buffered(R"({"names": [], "entries": {}})", kRequired), "missing field `any`");
    // A required JSON value accepts null as its value.
    const Json value = parse(R"({"names": ["x"], "entries": {"k": true}, "any": null})");
    auto r = read_record(InputValue::buffered(value), kRequired);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->any.is_null());
    EXPECT_TRUE(json_equal(r->entries, parse(R"({"k": true})")));
}

TEST(RecordFrame, ValuesBuiltInCodeReadLikeParsedOnes) {
    // Code builds non-negative integers as signed JSON numbers; they are
    // still the unsigned kind to a reader and in error texts.
    const Json value = {{"u", 5}, {"i", 7}, {"f", 1}};
    // This takes each number kind through the signed form: to unsigned, to signed and to double.
    auto r = read_record(InputValue::buffered(value), kValues);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->u, 5u);
    EXPECT_EQ(r->i, 7);
    const Json negative = {{"u", -2}};
    // A negative number stays signed, so it fails on its value and not on its type.
    EXPECT_EQ(outcome(read_record(InputValue::buffered(negative), kValues)),
              "invalid value: integer `-2`, expected u64");
    const Json text = {{"automation_id", 5}};
    EXPECT_EQ(outcome(read_record(InputValue::buffered(text), kAutomationRun)),
              "invalid type: integer `5`, expected a string");
}

TEST(RecordFrame, KeysNotDeclaredCanBeHandedOn) {
    const Json value = parse(R"({"automation_id": "a", "colour": "red", "size": 3})");
    const InputValue v = InputValue::buffered(value);
    EXPECT_EQ(outcome(read_record(v, kAutomationRun)),
              "unknown field `colour`, expected `automation_id` or `confirmed`");
    // Hands the layout's own names to without_keys, which leaves exactly the keys that the layout
    // doesn't know. A caller can then give that remainder to another reader, although reading the
    // whole value with this refusing layout fails, as shown just above.
    const InputValue rest = v.without_keys(kAutomationRun.keys.names());
    EXPECT_TRUE(json_equal(rest.to_json(), parse(R"({"colour": "red", "size": 3})")));
}

TEST(RecordFrame, EmptyRecord) {
    // Having no fields doesn't mean accepting nothing: unknown keys are skipped as in any lenient
    // record, and an empty array matches. A single element is already one too many.
    const Case cases[] = {
        {R"({})", "ok"},
        {R"({"anything": [1, 2], "else": null})", "ok"},
        {R"([])", "ok"},
        {R"([1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(null)", "invalid type: null, expected struct Empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_buffered(c.json, kEmpty), c.outcome) << c.json;
}

TEST(RecordFrame, PresenceClassesInTheArrayForm) {
    // Tracing []: `first` at position 0 may be absent, `needed` at position 1 may not, so the
    // error says length 1 although the array is empty. [null] stops at the same place. [null,
    // null] gets as far as `second` at position 2 and reports 2. In the object form `needed` can
    // be left out, and `second` is the one field that has to be there.
    const Case cases[] = {
        // An optional field before a required one may be left off only
        // together with it; the length error counts the field's position.
        {R"([])", "invalid length 1, expected struct Shaped with 4 elements"},
        {R"([null])", "invalid length 1, expected struct Shaped with 4 elements"},
        {R"([null, null])", "invalid length 2, expected struct Shaped with 4 elements"},
        {R"([null, null, "s"])", "ok"},
        {R"([null, null, "s", 3])", "ok"},
        {R"([null, null, "s", 3, 4])", "invalid length 5, expected 4 elements in sequence"},
        {R"({"second": "s"})", "ok"},
        {R"({"needed": null})", "missing field `second`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_buffered(c.json, kShaped), c.outcome) << c.json;

    const Json defaulted = parse(R"(["a", "b", "s"])");
    auto r = read_record(InputValue::buffered(defaulted), kShaped);
    ASSERT_TRUE(r.has_value());
    // Three elements fill the first three fields, and `count` keeps the 7 from its member
    // initializer.
    EXPECT_EQ(r->count, 7u);
    EXPECT_EQ(r->needed, "b");
}

TEST(RecordFrame, RecordWithoutArrayForm) {
    // Without an array form a sequence is the wrong type altogether, so no length is mentioned
    // even though the one element would fit the one field.
    EXPECT_EQ(read_direct(R"(["x"])", kDocument), "invalid type: sequence, expected struct WorldDocument");
    EXPECT_EQ(read_direct(R"({"id": "x"})", kDocument), "ok");
}

// An error from the inner reader comes out as it is, without the name of the outer field. Key
// order applies here too: in the last case `spare` sorts before `transform`, so its 1 is reported
// and the 2 is never reached.
TEST(RecordFrame, NestedErrorsTravelUnchanged) {
    EXPECT_EQ(read_buffered(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0]}})", kHolder),
              "invalid length 3, expected an array of length 4");
    EXPECT_EQ(read_buffered(R"({"transform": null})", kHolder), "invalid type: null, expected struct Transform");
    // A null for the optional member is not passed to read_transform. It counts as none, and what
    // remains to complain about is the absent required field.
    EXPECT_EQ(read_buffered(R"({"spare": null})", kHolder), "missing field `transform`");
    EXPECT_EQ(read_buffered(R"({"spare": 1, "transform": 2})", kHolder),
              "invalid type: integer `1`, expected struct Transform");
}

// A parsed JSON object holds each key once, so duplicates can only be shown through an entry list
// made by hand. The entries point at the values above, which therefore have to live as long as the
// list is read.
TEST(RecordFrame, DuplicateKeysOfAnEntryList) {
    const Json a = "a";
    const Json b = "b";
    const Json t = true;
    // The repeated key has another one between its two uses, so comparing neighbours would not be
    // enough to find it.
    const Entry dup[] = {{"automation_id", &a}, {"confirmed", &t}, {"automation_id", &b}};
    EXPECT_EQ(outcome(read_record(InputValue::entries(dup, ReadPath::Buffered), kAutomationRun)),
              "duplicate field `automation_id`");
    // Entries don't need to follow the order of declaration or of the alphabet.
    const Entry ok[] = {{"confirmed", &t}, {"automation_id", &b}};
    auto r = read_record(InputValue::entries(ok, ReadPath::Buffered), kAutomationRun);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->automation_id, "b");
}

TEST(RecordFrame, ViewsLeaveKeysOutWithoutCopying) {
    const Json value = parse(R"({"automation_id": "a", "type": "x", "zzz": 1})");
    const std::string_view declared[] = {"zzz"};
    // The two ways of leaving keys out can be chained, and both apply to the result: of three
    // members, "type" and "zzz" are hidden and one is left.
    const InputValue view = InputValue::buffered(value).without_key("type").without_keys(declared);
    EXPECT_EQ(view.entry_count(), 1u);
    EXPECT_TRUE(json_equal(view.to_json(), parse(R"({"automation_id": "a"})")));
    // This layout refuses unknown keys, so success shows that the reader doesn't see the hidden
    // ones.
    EXPECT_EQ(outcome(read_record(view, kAutomationRun)), "ok");

    const Json array = parse(R"(["tag", "a1", true])");
    // Skips the leading element, as is done for a tag in the array form. "a1" moves to position 0,
    // where the record expects its first field.
    const InputValue rest = InputValue::buffered(array).tail(1);
    EXPECT_EQ(rest.size(), 2u);
    EXPECT_TRUE(json_equal(rest.to_json(), parse(R"(["a1", true])")));
    EXPECT_EQ(outcome(read_record(rest, kAutomationRun)), "ok");
    EXPECT_EQ(describe_value(rest), "sequence");
    EXPECT_EQ(describe_value(view), "map");
}

// identify answers on two levels: the outer result fails only when a layout refuses the key, and
// the inner optional is empty when the key is unknown but tolerated.
TEST(KeyIdentification, ExactMatchesOnly) {
    struct Prefs {
        std::optional<Json> audio, locomotion, ui, chat, accessibility;
    };
    constexpr auto layout = record<Prefs>(
        "PreferencesUpdate", field<kind::AnyJson>("audio", &Prefs::audio),
        field<kind::AnyJson>("locomotion", &Prefs::locomotion), field<kind::AnyJson>("ui", &Prefs::ui),
        field<kind::AnyJson>("chat", &Prefs::chat), field<kind::AnyJson>("accessibility", &Prefs::accessibility));
    // The star takes the outer result's value. The index that is left is the field's position in
    // the declaration.
    EXPECT_EQ(*layout.identify("audio"), std::optional<std::size_t>(0));
    EXPECT_EQ(*layout.identify("accessibility"), std::optional<std::size_t>(4));
    EXPECT_EQ(*layout.identify("chat"), std::optional<std::size_t>(3));
    // Near misses of "audio": other case, a space at either end, one letter more, a shortened
    // form. None may match, and none is an error here.
    for (std::string_view ignored : {"Audio", " audio", "audio ", "audios", "aud", "", "scene_id"}) {
        auto id = layout.identify(ignored);
        ASSERT_TRUE(id.has_value()) << ignored;
        EXPECT_FALSE(id->has_value()) << ignored;
    }
    // An empty key gets no special treatment from a refusing layout; it is reported as an unknown
    // field with an empty name.
    EXPECT_EQ(kAutomationRun.identify("").error().message,
              "unknown field ``, expected `automation_id` or `confirmed`");
}

TEST(KeyIdentification, LongKeysAndSharedLengths) {
    // "motion_asset_id" and "avatar_asset_id" have the same length of 15 and the same ending, so
    // neither length nor tail tells them apart. The last two names are over 32 bytes, to cover
    // long keys as well.
    constexpr auto table = make_name_table("motion_asset_id", "loop", "motion_target_generation", "avatar_asset_id",
                                           "intent_seq", "possession_character_id",
                                           "a_declared_key_longer_than_thirty_two_bytes", "another_key_longer_than_thirty_two_bytes");
    EXPECT_EQ(table.find("motion_target_generation"), 2u);
    EXPECT_EQ(table.find("avatar_asset_id"), 3u);
    EXPECT_EQ(table.find("motion_asset_id"), 0u);
    EXPECT_EQ(table.find("another_key_longer_than_thirty_two_bytes"), 7u);
    EXPECT_EQ(table.find("a_declared_key_longer_than_thirty_two_bytes"), 6u);
    // The same length as a declared key and different only in the last letter, so a comparison
    // that stopped early in a long key would wrongly match.
    EXPECT_FALSE(table.find("a_declared_key_longer_than_thirty_two_bytez").has_value());
    EXPECT_FALSE(table.find("motion_target_generatio").has_value());
    // Checked by the compiler, so the build fails if the lookup stops being usable in constant
    // expressions.
    static_assert(make_name_table("a", "bb").find("bb") == 1u, "lookup works at compile time");
}

}  // namespace
}  // namespace corvalen::protocol::record_frame_test

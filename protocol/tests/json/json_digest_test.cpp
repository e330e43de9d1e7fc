/*
 * Pins the compact text of a JSON value and the SHA-256 digest taken over it. Fixed digests anchor
 * the hash itself; other tests then compare json_sha256 with sha256_hex over the written text, so
 * that the two ways of hashing cannot drift apart. A change in member order, number layout or
 * escaping changes the digests and shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen {
namespace {

// A text that fails to parse records a non-fatal failure and yields a null value, so the calling
// test keeps running with null in place of the intended value.
Json parsed(std::string_view text) {
    auto value = parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

// Digests of the compact texts, computed by an outside SHA-256 (Python's
// hashlib) over the texts shown.
TEST(JsonDigest, HashesTheCompactText) {
    struct Case {
        Json value;
        const char* text;
        const char* digest;
    };
    // Members are added as b, then a, while the expected text has a first: the text follows key
    // order, not insertion order.
    Json whole = Json::object();
    whole["b"] = Json::array({1, 2.5, -0.0});
    whole["a"] = "a\n";
    // Member order and spacing in the source leave no trace, so the two spellings of {"a":2,"b":1}
    // share a digest. The number kind does: integer 1 and float 1.0 hash differently. The control
    // character is written as an escape, while é stays as its two raw UTF-8 bytes.
    const Case cases[] = {
        {whole, R"({"a":"a\n","b":[1,2.5,-0.0]})", "b15b450a2417908558ebba30a6129c58132d7d7cefe2632a6530b3a0f87ff398"},
        {parsed(R"({"b":1,"a":2})"), R"({"a":2,"b":1})", "d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772"},
        {parsed(R"({ "a" : 2 , "b" : 1 })"), R"({"a":2,"b":1})", "d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772"},
        {Json(1), "1", "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b"},
        {Json(1.0), "1.0", "d0ff5974b6aa52cf562bea5921840c032a860a91a3512f7fe8f768f6bbe005f6"},
        {Json("\x1f"), R"("\u001f")", "6e1f297fd3657440862f051f44e4bc0ee6b26348011e5891e91aa1aa7e9c0759"},
        {Json("\xc3\xa9"), "\"\xc3\xa9\"", "f2886017e9c7abacf804b54d64787dce2b611c9544ba21f3affdd126a6e50086"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_compact_json(c.value), c.text);
        EXPECT_EQ(json_sha256(c.value), c.digest) << c.text;
    }
}

// The streamed digest and the digest of the whole text agree, also for
// values whose text spans many pieces.
TEST(JsonDigest, StreamedAndWholeTextFormsAgree) {
    Json large = Json::object();
    for (int i = 0; i < 5000; ++i) {
        large["member_" + std::to_string(i)] = Json::array({i, -i, i * 0.5, std::string(i % 40, 'x'), nullptr, true});
    }
    // The small values cover empty containers, escapes, negative zero and exponent form; the large
    // one makes the text long.
    const Json values[] = {Json(), Json::object(), Json::array(), Json("\x1f\"\\"), Json(-0.0), Json(1e16), large};
    for (const auto& value : values) {
        EXPECT_EQ(json_sha256(value), sha256_hex(to_compact_json(value))) << to_compact_json(value).substr(0, 80);
    }
    // Guards the premise of the test: if the large value shrank, the loop above would still pass
    // but would no longer cover a long text.
    EXPECT_GT(to_compact_json(large).size(), 200'000u);
}

TEST(JsonDigest, StreamedBytesEqualOneShot) {
    // The text is cut between two members, and the result must be the digest that the first test
    // lists for {"a":2,"b":1}. Where the input is cut must not matter.
    Sha256 pieces;
    pieces.update("{\"a\":2,");
    pieces.update(std::string_view("\"b\":1}"));
    EXPECT_EQ(pieces.hex_digest(), "d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// FIPS 180-4 examples (the one-block, two-block and million-"a" messages).
TEST(JsonDigest, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    Sha256 million;
    const std::string thousand(1000, 'a');
    // A thousand bytes is 15 blocks of 64 plus 40 left over, so a partly filled block has to be
    // carried from one update to the next.
    for (int i = 0; i < 1000; ++i) million.update(thousand);
    EXPECT_EQ(million.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The layout of every kind of double, byte for byte, in a value's text and
// in both forms of its digest.
TEST(JsonDigest, DoublesAreLaidOutByTheirDecimalExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows sit on both sides of each switch of layout: 0.00001 is written out but 0.000001
    // becomes 1e-6, and 1e15 is written out but 1e16 becomes 1e+16. Whole values keep a ".0" so
    // that they read back as floats. NaN and infinity have no JSON form and become null.
    const Case cases[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {12.25, "12.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.00000015, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345e20, "1.2345e+20"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        const Json value = Json::array({c.value});
        const std::string text = std::string("[") + c.text + "]";
        EXPECT_EQ(to_compact_json(value), text);
        EXPECT_EQ(json_sha256(value), sha256_hex(text)) << text;
    }
}

// FloatZero::Positive hashes every float zero as 0.0 at any depth and
// leaves integers and other floats alone.
TEST(JsonDigest, PositiveZeroHashesNegativeZeroAsZero) {
    const Json negative = parsed(R"({"a":[{"b":-0.0}],"c":-0.0,"d":0,"e":-1.5})");
    const Json positive = parsed(R"({"a":[{"b":0.0}],"c":0.0,"d":0,"e":-1.5})");
    EXPECT_EQ(json_sha256(negative, FloatZero::Positive), sha256_hex(R"({"a":[{"b":0.0}],"c":0.0,"d":0,"e":-1.5})"));
    EXPECT_EQ(json_sha256(negative, FloatZero::Positive), json_sha256(positive));
    // Without the option the sign of a zero still counts, so the two values must hash differently.
    EXPECT_NE(json_sha256(negative), json_sha256(positive));
    // Integer 0 and float 0.0 stay distinct even with the option, which changes only the sign of a
    // float zero.
    EXPECT_NE(json_sha256(parsed(R"({"d":0})"), FloatZero::Positive), json_sha256(parsed(R"({"d":0.0})"), FloatZero::Positive));
}

}  // namespace
}  // namespace corvalen

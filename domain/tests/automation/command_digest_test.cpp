/*
 * Checks that a command's digest is the SHA-256 of its compact JSON text, with object keys sorted
 * and negative float zeros made positive. Equal commands thus share a digest however their keys
 * were ordered.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/command_digest.h"
#include "corvalen/protocol/json_digest.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

std::string digest(std::string_view text) { return command_digest(json(text)).value(); }

TEST(CommandDigest, HashesTheCompactTextWithPositiveZeros) {
    struct Case {
        const char* command;
        const char* hashed_text;
    };
    // The integer 0 stays "0" beside the float "0.0", and the two-byte character and the slash are
    // hashed unescaped.
    const Case cases[] = {
        {"{}", "{}"},
        {R"({"type":"timer.start","payload":{"duration_ms":1000}})", R"({"payload":{"duration_ms":1000},"type":"timer.start"})"},
        {R"({"a":-0.0,"b":[[{"c":-0.0}]],"d":0,"e":-2.5})", R"({"a":0.0,"b":[[{"c":0.0}]],"d":0,"e":-2.5})"},
        {"{\"s\":\"a\\nb\\u001f\xc3\xa9/\"}", "{\"s\":\"a\\nb\\u001f\xc3\xa9/\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(digest(c.command), sha256_hex(c.hashed_text)) << c.command;
    // A fixed digest, since the cases above would still pass if both hashing functions changed
    // alike.
    EXPECT_EQ(digest("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(CommandDigest, TellsApartWhatDiffersAndNotWhatDoesNot) {
    EXPECT_EQ(digest(R"({"a":1,"b":2})"), digest(R"({"b":2,"a":1})"));
    EXPECT_EQ(digest(R"({"x":[-0.0]})"), digest(R"({"x":[0.0]})"));
    EXPECT_NE(digest(R"({"x":0})"), digest(R"({"x":0.0})"));
    EXPECT_NE(digest(R"({"x":1})"), digest(R"({"x":1.0})"));
}

TEST(CommandDigest, NormalisesZeroFloatsInPlaceAtEveryDepth) {
    // The key "-0.0" is text and stays, and -1e-300 is small but not zero.
    Json value = json(R"({"-0.0":[-0.0,{"k":-0.0,"i":0}],"f":-1e-300})");
    normalize_zero_floats(value);
    EXPECT_EQ(compact(value), R"({"-0.0":[0.0,{"i":0,"k":0.0}],"f":-1e-300})");
    EXPECT_EQ(command_digest(value).value(), json_sha256(value));
}

}  // namespace
}  // namespace corvalen::domain

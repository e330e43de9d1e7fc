/*
 * Tests how an IPC request is taken in: reading its body up to a limit, decoding percent escapes,
 * and deciding whether the shell's own page sent it. The size limit is tried with a small GIO
 * stream type that makes up zero bytes on demand, so the test needs no source buffer of that size.
 * The other cases are tables of input and expected result.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "shell/shell_internal.h"

namespace corvalen::desktop::shell::detail {
namespace {

// A stream of `size` zero bytes that holds no buffer of its own.
struct ZeroStream {
    // GObject casts need the parent instance as the first member.
    GInputStream parent;
};

// Shared by all zero streams, so finish with one before making the next.
std::size_t g_remaining = 0;

// Returns 0 once the count is used up, which GIO takes as end of stream.
gssize zero_read(GInputStream*, void* buffer, gsize count, GCancellable*, GError**) {
    const gsize n = std::min<gsize>(count, g_remaining);
    std::memset(buffer, 0, n);
    g_remaining -= n;
    return gssize(n);
}

GInputStream* zero_stream(std::size_t size) {
    // A GType name can be registered only once in a process, so later calls reuse the type.
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(GInputStreamClass);
        info.class_init = [](gpointer klass, gpointer) { G_INPUT_STREAM_CLASS(klass)->read_fn = zero_read; };
        info.instance_size = sizeof(ZeroStream);
        return g_type_register_static(G_TYPE_INPUT_STREAM, "CorvalenZeroStream", &info, GTypeFlags(0));
    }();
    g_remaining = size;
    return G_INPUT_STREAM(g_object_new(type, nullptr));
}

TEST(IpcBody, LimitBothSides) {
    GInputStream* at = zero_stream(kMaxIpcBodyBytes);
    auto whole = read_body(at, kMaxIpcBodyBytes);
    g_object_unref(at);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), kMaxIpcBodyBytes);
    // Frees the first full-size body before the second large read.
    whole.reset();

    GInputStream* over = zero_stream(kMaxIpcBodyBytes + 1);
    EXPECT_FALSE(read_body(over, kMaxIpcBodyBytes));
    g_object_unref(over);
}

TEST(IpcBody, NoBodyIsEmpty) {
    auto body = read_body(nullptr, kMaxIpcBodyBytes);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->empty());
}

TEST(IpcBody, PercentDecodingOnce) {
    // Decoded text is not scanned again: "a%2541" gives "a%41", not "aA". Broken escapes and "+"
    // stay as they are.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"id%3Aabc", "id:abc"}, {"a%2541", "a%41"}, {"%zz", "%zz"}, {"%4", "%4"},
        {"a+b", "a+b"},         {"%e6%A3%AE", "森"}, {"%", "%"},     {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// Only the shell's page itself, not a frame of another origin inside it,
// acts for its window.
TEST(IpcCaller, OwnPageOnlyWithThePageOrigin) {
    struct Case {
        bool own_view;
        std::optional<std::string> origin;
        bool acts;
    };
    const Case cases[] = {
        {true, "corvalen://localhost", true},
        {false, "corvalen://localhost", false},
        {true, std::nullopt, false},
        {true, "null", false},
        {true, "", false},
        {true, "corvalen://localhost/", false},
        {true, "CORVALEN://localhost", false},
        {true, "corvalen://localhost:80", false},
        // Admitted by the asset scheme, but not a page of the shell.
        {true, "http://corvalen.localhost", false},
        {true, "https://corvalen.localhost", false},
    };
    for (const auto& c : cases) {
        SchemeRequest request;
        request.method = "POST";
        request.uri = "ipc://localhost/desktop_request";
        request.path = "/desktop_request";
        request.from_own_page = c.own_view;
        // A missing origin leaves the header out, which is a different case from an empty header.
        if (c.origin) request.headers.emplace("origin", *c.origin);
        EXPECT_EQ(ipc_request_from_own_page(request), c.acts) << c.own_view << " " << c.origin.value_or("(none)");
    }
}

}  // namespace
}  // namespace corvalen::desktop::shell::detail

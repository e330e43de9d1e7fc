/*
 * Checks the ZIP record readers against byte blocks assembled field by field, so the expected
 * layout is written out here rather than taken from the readers. The small append helpers feed the
 * builders of end records and central headers, and the tests pad, cut or nest those blocks before
 * reading them back. Field values mostly differ from one another, so a swapped or shifted field
 * shows up as a wrong number. The tests share no state, and table cases pass a label to their
 * expectations so a failure names its case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvalen/protocol/zip_records.h"

namespace corvalen::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low byte first: 0x0201 becomes 01 02. The cast keeps just the low eight bits.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An end record with distinct field values and a comment of `comment` bytes.
Bytes end_record(std::uint16_t comment_length, std::uint8_t comment_byte = 'c') {
    Bytes out;
    put32(out, kEndRecordSignature);
    put16(out, 1);
    put16(out, 2);
    put16(out, 3);
    put16(out, 4);
    put32(out, 0x05060708);
    put32(out, 0x090A0B0C);
    put16(out, comment_length);
    // The filler count is the declared length itself, so a fresh record is consistent; cases that
    // need a mismatch alter the bytes afterwards.
    out.insert(out.end(), comment_length, comment_byte);
    return out;
}

// The left operand is taken by value, so the caller's block stays unchanged and can be reused.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ZipRecords, LittleEndianFields) {
    const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0xFF};
    EXPECT_EQ(read_u16(bytes, 0), 0x0201);
    EXPECT_EQ(read_u32(bytes, 0), 0x04030201u);
    // An unaligned read whose last byte is also the last of the block: 1 + 4 = 5.
    EXPECT_EQ(read_u32(bytes, 1), 0xFF040302u);
}

TEST(ZipRecords, EndRecordIsTheLastWhoseCommentEndsTheTail) {
    struct Case {
        const char* what;
        Bytes tail;
        // Expected offset from the start of the tail; nullopt when no record may be found.
        std::optional<std::size_t> at;
    };
    // A record inside another's comment whose own comment length does not
    // reach the end is only comment.
    Bytes hidden = end_record(0);
    // The outer comment is 22 + 5 = 27 bytes, so the tail has 49. The hidden record occupies bytes
    // 24 to 45 and declares no comment, which leaves three bytes after it unaccounted for.
    Bytes outer = end_record(static_cast<std::uint16_t>(hidden.size() + 5));
    std::copy(hidden.begin(), hidden.end(), outer.begin() + 22 + 2);
    // A record in the comment of another that also ends the tail wins: it
    // is the last one.
    Bytes holder = end_record(22);
    // Drops the filler but keeps the declared length of 22, which the appended record then fills
    // exactly. Both records now end the 44-byte tail, at offsets 0 and 22, and 22 is expected.
    holder.resize(kEndRecordBytes);
    holder = concat(holder, end_record(0));
    Bytes cut_short = end_record(2);
    cut_short.pop_back();
    const Case cases[] = {
        {"shortest archive", end_record(0), 0},
        {"after data", concat(Bytes(100, 0), end_record(3)), 100},
        {"longest comment", end_record(65535), 0},
        {"longest comment after data", concat(Bytes(10, 0), end_record(65535)), 10},
        {"hidden record in the comment", outer, 0},
        {"record ending the tail in a comment", holder, 22},
        {"comment longer than declared", concat(end_record(2), Bytes(1, 'x')), std::nullopt},
        {"comment shorter than declared", cut_short, std::nullopt},
        {"fewer than 22 bytes", Bytes(21, 0), std::nullopt},
        {"empty", Bytes(), std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = find_end_record(c.tail);
        // Past this line both optionals are set or both are empty, so the single check below also
        // covers reading *c.at.
        ASSERT_EQ(found.has_value(), c.at.has_value()) << c.what;
        if (!found) continue;
        EXPECT_EQ(found->at, *c.at) << c.what;
        const EndRecord& r = found->record;
        EXPECT_EQ(r.this_disk, 1) << c.what;
        EXPECT_EQ(r.directory_disk, 2) << c.what;
        EXPECT_EQ(r.entries_on_disk, 3) << c.what;
        EXPECT_EQ(r.total_entries, 4) << c.what;
        EXPECT_EQ(r.directory_size, 0x05060708u) << c.what;
        EXPECT_EQ(r.directory_offset, 0x090A0B0Cu) << c.what;
        // The comment is whatever follows the fixed part: for "after data", 125 - 100 - 22 = 3.
        EXPECT_EQ(r.comment_length, c.tail.size() - *c.at - kEndRecordBytes) << c.what;
    }
}

TEST(ZipRecords, EndRecordSearchStaysInTheWindow) {
    // A record further back than 22 + 65,535 bytes from the end cannot be
    // the end record, whatever its comment length says.
    Bytes tail = concat(end_record(0), Bytes(kEndRecordWindow - kEndRecordBytes + 1, 0));
    EXPECT_FALSE(find_end_record(tail).has_value());
}

// Builds just the 46-byte fixed part. The name, extra and comment lengths are declared but no such
// bytes follow, so reading a header must not depend on their presence.
Bytes central_header() {
    Bytes out;
    put32(out, kCentralHeaderSignature);
    put16(out, 0x0314);  // made by
    put16(out, 20);      // needed
    put16(out, 0x0808);  // flags
    put16(out, 8);       // method
    put16(out, 0x1111);  // time
    put16(out, 0x2222);  // date
    put32(out, 0xCAFEF00D);
    put32(out, 1000);
    put32(out, 2000);
    put16(out, 5);  // name
    put16(out, 6);  // extra
    put16(out, 7);  // comment
    put16(out, 9);  // disk
    put16(out, 1);  // internal attributes
    put32(out, 0x81A40010);
    put32(out, 0x12345678);
    return out;
}

TEST(ZipRecords, CentralHeaderFields) {
    // Three leading bytes make the header start at a nonzero offset, so every field has to be read
    // relative to it.
    const Bytes bytes = concat(Bytes(3, 0), central_header());
    const auto h = read_central_header(bytes, 3);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->signature, kCentralHeaderSignature);
    EXPECT_EQ(h->version_made_by, 0x0314);
    EXPECT_EQ(h->version_needed, 20);
    EXPECT_EQ(h->flags, 0x0808);
    EXPECT_EQ(h->method, 8);
    // The time and date words lie just before this field; skipping them by the wrong number of
    // bytes would give a wrong value here.
    EXPECT_EQ(h->crc32, 0xCAFEF00Du);
    EXPECT_EQ(h->compressed_size, 1000u);
    EXPECT_EQ(h->uncompressed_size, 2000u);
    EXPECT_EQ(h->name_length, 5);
    EXPECT_EQ(h->extra_length, 6);
    EXPECT_EQ(h->comment_length, 7);
    EXPECT_EQ(h->disk_start, 9);
    EXPECT_EQ(h->external_attributes, 0x81A40010u);
    // The mode is the upper 16 bits of the external attributes: 0x81A4 is 0100644 in octal.
    EXPECT_EQ(h->unix_mode(), 0100644);
    EXPECT_EQ(h->local_offset, 0x12345678u);
    EXPECT_EQ(h->record_bytes(), 46u + 5 + 6 + 7);
}

TEST(ZipRecords, CentralHeaderNeedsItsWholeFixedPart) {
    const Bytes bytes = central_header();
    EXPECT_TRUE(read_central_header(bytes, 0).has_value());
    // Offset 1 leaves 45 of the 46 bytes needed.
    EXPECT_FALSE(read_central_header(bytes, 1).has_value());
    EXPECT_FALSE(read_central_header(Bytes(bytes.begin(), bytes.end() - 1), 0).has_value());
    // An offset beyond the end is a separate case, because an unsigned size minus offset would
    // wrap to a huge remainder.
    EXPECT_FALSE(read_central_header(bytes, bytes.size() + 1).has_value());
}

TEST(ZipRecords, LocalHeaderFields) {
    Bytes bytes;
    put32(bytes, kLocalHeaderSignature);
    put16(bytes, 45);
    put16(bytes, 0x0041);
    put16(bytes, 0);
    put16(bytes, 0x1111);
    put16(bytes, 0x2222);
    put32(bytes, 0x01020304);
    put32(bytes, 77);
    put32(bytes, 88);
    put16(bytes, 10);
    put16(bytes, 11);
    // Must hold before the span below is formed, since its fixed extent promises exactly this many
    // bytes.
    ASSERT_EQ(bytes.size(), kLocalHeaderBytes);
    const LocalHeader h = read_local_header(std::span<const std::uint8_t, kLocalHeaderBytes>(bytes.data(), kLocalHeaderBytes));
    EXPECT_EQ(h.signature, kLocalHeaderSignature);
    EXPECT_EQ(h.version_needed, 45);
    EXPECT_EQ(h.flags, 0x0041);
    EXPECT_EQ(h.method, 0);
    EXPECT_EQ(h.crc32, 0x01020304u);
    EXPECT_EQ(h.compressed_size, 77u);
    EXPECT_EQ(h.uncompressed_size, 88u);
    EXPECT_EQ(h.name_length, 10);
    EXPECT_EQ(h.extra_length, 11);
}

TEST(ZipRecords, ExtraFieldsInOrderThenTheFault) {
    struct Case {
        const char* what;
        Bytes block;
        std::vector<std::uint16_t> ids;  // fields read before the end or fault
        std::optional<ExtraFieldFault> fault;
    };
    // The first field takes 4 header bytes and 1 data byte, the second a header alone, 9 bytes in
    // all.
    Bytes two;
    put16(two, 0x5455);
    put16(two, 1);
    two.push_back(0x03);
    put16(two, kZip64ExtraId);
    put16(two, 0);
    Bytes truncated = two;
    // Three bytes cannot hold the four-byte id and length.
    truncated.insert(truncated.end(), {0x01, 0x00, 0x04});
    Bytes overlong = two;
    put16(overlong, 0x7875);
    put16(overlong, 5);
    // The header is whole but declares 5 data bytes where 4 remain.
    overlong.insert(overlong.end(), 4, 0);
    const Case cases[] = {
        {"two fields", two, {0x5455, kZip64ExtraId}, std::nullopt},
        {"three bytes left", truncated, {0x5455, kZip64ExtraId}, ExtraFieldFault::truncated_header},
        {"length past the block", overlong, {0x5455, kZip64ExtraId}, ExtraFieldFault::overlong_data},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> ids;
        std::optional<ExtraFieldFault> fault;
        std::size_t at = 0;
        // Each successful read moves `at` past its field, here 0, 5, 9, which is what ends the
        // loop. A fault leaves it at once, keeping the ids gathered so far for comparison.
        while (at < c.block.size()) {
            auto field = read_extra_field(c.block, at);
            if (!field) {
                fault = field.error();
                break;
            }
            ids.push_back(field->id);
        }
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
    }
    std::size_t at = 0;
    auto first = read_extra_field(two, at);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->data.size(), 1u);
    EXPECT_EQ(first->data[0], 0x03);
    // 4 header bytes plus 1 data byte: the offset of the second field.
    EXPECT_EQ(at, 5u);
}

}  // namespace
}  // namespace corvalen::zip

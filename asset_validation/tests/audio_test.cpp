/*
 * Checks the audio validator from outside, by feeding it generated files and comparing the JSON
 * summary or the exact message it returns. Tests of success call validate_audio and read fields of
 * the result, while tests of refusal mostly go through message_of, which reduces a result to one
 * string. Limits are tested as pairs, the last accepted value and the first refused one, with
 * AudioLimits lowered where the real limit would need a huge file. The messages tell the stages
 * apart: signature, container, codec, layout, length and work limits.
 */
#include "corvalen/asset_validation/audio.h"

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "validation/audio_limits.h"

namespace corvalen::asset_validation {
namespace {

using testing::encode_audio;
using testing::make_wav;

// Returns "ok" or the error message, and checks on the way that a failure carries the code
// invalid_request. EXPECT is used because ASSERT needs a function that returns void.
std::string message_of(const std::string& bytes, const AudioLimits& limits = {}) {
    auto result = validate_audio_with_limits(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), limits);
    if (result) return "ok";
    EXPECT_EQ(result.error().code, "invalid_request");
    return result.error().message;
}

TEST(AudioCheck, OneSecondStereoWav) {
    auto result = validate_audio(make_wav(44100, 2, 44100));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(to_compact_json(*result),
              R"({"channels":2,"decoded":true,"duration_ms":1000,"frames":44100,"mime_type":"audio/wav","sample_rate":44100})");
}

TEST(AudioCheck, DurationIsRoundedDown) {
    auto ten = validate_audio(make_wav(22050, 1, 220500));
    ASSERT_TRUE(ten.has_value());
    EXPECT_EQ((*ten)["duration_ms"], 10000);
    // 100 frames at 48000 Hz last 2.083 ms, reported as 2.
    auto short_one = validate_audio(make_wav(48000, 1, 100));
    ASSERT_TRUE(short_one.has_value());
    EXPECT_EQ((*short_one)["duration_ms"], 2);
}

TEST(AudioCheck, RateAndChannelLimitsFromBothSides) {
    constexpr const char* kLayout = "音声のサンプルレート・チャンネル構成が対応範囲外です。";
    struct Case {
        std::uint32_t rate, channels;
        const char* expected;
    } cases[] = {{8000, 1, "ok"}, {7999, 1, kLayout}, {192000, 2, "ok"}, {192001, 2, kLayout},
                 {44100, 8, "ok"}, {44100, 9, kLayout}};
    for (const auto& c : cases) {
        // A tenth of a second of audio is enough, as only the header's rate and channel count
        // matter here.
        EXPECT_EQ(message_of(make_wav(c.rate, c.channels, c.rate / 10)), c.expected) << c.rate << " " << c.channels;
    }
}

TEST(AudioCheck, DeclaredLengthShortfallFromBothSides) {
    for (auto fact : {testing::FactChunk::Yes, testing::FactChunk::No}) {
        // 4410 of 88200 declared frames are missing, exactly 100 ms at 44100 Hz, and one more is
        // refused. The stereo case below also turns at 100 ms, 800 frames at 8000 Hz. That is 5%
        // of the first file but 10% of the second, so the tolerance is a time and not a share.
        EXPECT_EQ(message_of(make_wav(44100, 1, 83790, 88200, fact)), "ok");
        EXPECT_EQ(message_of(make_wav(44100, 1, 83789, 88200, fact)), "音声データが途中で切れています。");
    }
    // Stereo: the data size counts bytes, four to a frame.
    EXPECT_EQ(message_of(make_wav(8000, 2, 7200, 8000, testing::FactChunk::No)), "ok");
    EXPECT_EQ(message_of(make_wav(8000, 2, 7199, 8000, testing::FactChunk::No)), "音声データが途中で切れています。");
}

TEST(AudioCheck, NotAudioIsRefusedBeforeDecoding) {
    // Near misses of accepted signatures: "ID" stops short of "ID3", the RIFF file has the form
    // type AVI, and 0xD0 begins with bits 110 where an MPEG frame sync needs 111. Explicit lengths
    // keep the bytes after an embedded zero.
    const std::string cases[] = {"fLaC\0\0\0\"", std::string("\0\0\0\x20" "ftypM4A ", 12), "hello world",
                                 "", "ID", std::string("\xff\xd0\x00", 3), std::string("RIFF\0\0\0\0AVI ", 12)};
    for (const auto& bytes : cases) {
        EXPECT_EQ(message_of(bytes), "OGG/MP3/WAV形式の音声を指定してください。") << bytes;
    }
}

TEST(AudioCheck, DamagedContainersAreRefused) {
    // Both inputs carry an accepted signature, so they get past the format check and fail in the
    // container reader with a different message.
    EXPECT_EQ(message_of(std::string("RIFF\0\0\0\0WAVE", 12)), "音声ファイルを読み込めません。");
    EXPECT_EQ(message_of("OggS garbage that is no ogg page"), "音声ファイルを読み込めません。");
    // A header that promises data but ends before the first sample.
    const std::string wav = make_wav(44100, 1, 0, 100);
    // With no samples at all, this message wins over the one for a file cut short, although 100
    // frames were declared.
    EXPECT_EQ(message_of(wav), "再生可能な音声データがありません。");
}

TEST(AudioCheck, Mp3WithAndWithoutId3) {
    for (const char* id3 : {"4", "0"}) {
        const std::string mp3 = encode_audio("mp3", "libmp3lame", 44100, 2, 44100, {{"id3v2_version", id3}});
        // Confirms that the option took effect, so the loop really covers a file that starts with
        // a tag and one that starts with an MPEG frame.
        EXPECT_EQ(mp3.substr(0, 3) == "ID3", std::string(id3) != "0");
        auto result = validate_audio(mp3);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ((*result)["mime_type"], "audio/mpeg");
        EXPECT_EQ((*result)["sample_rate"], 44100);
        EXPECT_EQ((*result)["channels"], 2);
        // Within one MP3 frame of the second encoded, whatever the padding.
        EXPECT_NEAR((*result)["frames"].get<double>(), 44100.0, 1152.0 * 2);
    }
}

TEST(AudioCheck, CutCbrMp3HasNoDeclaredLength) {
    // Without a Xing header the length is only estimated from the bit rate;
    // a file cut in half plays to its (new) end and passes.
    const std::string mp3 =
        encode_audio("mp3", "libmp3lame", 44100, 1, 441000, {{"id3v2_version", "0"}, {"write_xing", "0"}});
    auto result = validate_audio(mp3.substr(0, mp3.size() / 2));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Ten seconds were encoded, so half the bytes play for about five; the bound leaves a second
    // for estimation and padding.
    EXPECT_LT((*result)["duration_ms"].get<std::uint64_t>(), 6000u);
}

TEST(AudioCheck, CutMp3WithXingFrameCountIsTruncated) {
    const std::string mp3 = encode_audio("mp3", "libmp3lame", 44100, 1, 441000, {{"id3v2_version", "0"}});
    // The whole file must pass first, so that the refusal below can only come from the cut. Here
    // the Xing header still states the full frame count.
    EXPECT_EQ(message_of(mp3), "ok");
    EXPECT_EQ(message_of(mp3.substr(0, mp3.size() / 2)), "音声データが途中で切れています。");
}

TEST(AudioCheck, SampleRateChangeIsRefused) {
    const std::string a = encode_audio("mp3", "libmp3lame", 44100, 1, 44100, {{"id3v2_version", "0"}});
    const std::string b = encode_audio("mp3", "libmp3lame", 48000, 1, 48000, {{"id3v2_version", "0"}});
    // Both rates are within the accepted range, so it is the change in mid-stream that is refused,
    // with the same message as a bad layout.
    EXPECT_EQ(message_of(a + b), "音声のサンプルレート・チャンネル構成が対応範囲外です。");
}

TEST(AudioCheck, AdtsAacDoesNotPassAsMp3) {
    const std::string aac = encode_audio("adts", "aac", 44100, 2, 44100);
    ASSERT_EQ(static_cast<unsigned char>(aac[0]), 0xFF);
    // The mask keeps the last four sync bits and the two layer bits, and ignores the version and
    // CRC bits. ADTS has layer 00, so 0xF1 gives 0xF0, while an MP3 byte such as 0xFB gives 0xF2.
    ASSERT_EQ(static_cast<unsigned char>(aac[1]) & 0xF6, 0xF0);
    // Sniffed as MPEG audio, read only by the MP3 reader, which finds no frame.
    EXPECT_EQ(message_of(aac), "音声ファイルを読み込めません。");
}

TEST(AudioCheck, OggVorbis) {
    const std::string ogg = encode_audio("ogg", "libvorbis", 48000, 2, 48000);
    auto result = validate_audio(ogg);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["mime_type"], "audio/ogg");
    EXPECT_EQ((*result)["sample_rate"], 48000);
    EXPECT_EQ((*result)["channels"], 2);
    // The tolerance is 4800 frames, 100 ms at this rate.
    EXPECT_NEAR((*result)["frames"].get<double>(), 48000.0, 4800.0);
}

TEST(AudioCheck, OtherCodecsInsideAcceptedContainersAreRefused) {
    // The Ogg signature and pages are valid, so the refusal has to come from the codec check.
    const std::string flac_in_ogg = encode_audio("ogg", "flac", 44100, 1, 4410);
    EXPECT_EQ(message_of(flac_in_ogg), "音声コーデックを読み込めません。");
    std::string ima_adpcm = make_wav(8000, 1, 800);
    // The tag follows 12 bytes of RIFF header and 8 of chunk header, hence offset 20. Only its low
    // byte is replaced; the high byte is already 0.
    ima_adpcm[20] = 0x11;  // format tag of IMA ADPCM
    EXPECT_EQ(message_of(ima_adpcm), "音声コーデックを読み込めません。");
    std::string alaw = make_wav(8000, 1, 800);
    alaw[20] = 0x06;  // A-law is PCM of its own kind and plays
    EXPECT_EQ(message_of(alaw), "ok");
}

TEST(AudioCheck, OggCutAtAPageStillPlaysToItsEnd) {
    // An Ogg stream's length is the granule of its last page, so a file cut
    // between pages is a shorter, complete stream.
    const std::string ogg = encode_audio("ogg", "libvorbis", 44100, 1, 441000);
    auto result = validate_audio(ogg.substr(0, ogg.size() / 2));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Only an upper bound is checked, since where the last whole page ends depends on the encoder.
    // Unlike the cut MP3 with a Xing count, this file must pass.
    EXPECT_LT((*result)["duration_ms"].get<std::uint64_t>(), 10000u);
}

TEST(AudioCheck, LengthLimitFromBothSides) {
    AudioLimits limits;
    limits.max_seconds = 1.0;
    EXPECT_EQ(message_of(make_wav(8000, 1, 8000), limits), "ok");
    // One frame more makes 1.000125 s. The message names four hours even under a lowered limit
    // because its text is fixed; the check of kMaxAudioSeconds ties the default to that text, 4 *
    // 3600 = 14400.
    EXPECT_EQ(message_of(make_wav(8000, 1, 8001), limits), "音声は4時間以内にしてください。");
    EXPECT_EQ(kMaxAudioSeconds, 14'400.0);
}

TEST(AudioCheck, PacketLimitFromBothSides) {
    // The WAV reader hands out packets of 4096 bytes: 2048 mono frames.
    const std::string wav = make_wav(8000, 1, 2048 * 10);
    AudioLimits limits;
    limits.max_packets = 10;
    EXPECT_EQ(message_of(wav, limits), "ok");
    // The file still needs ten packets, so the tenth breaks the limit.
    limits.max_packets = 9;
    EXPECT_EQ(message_of(wav, limits), "音声の検証処理が上限を超えました。短いファイルに分けてください。");
}

TEST(AudioCheck, TimeBudgetIsCheckedBeforeReading) {
    AudioLimits limits;
    // A negative budget is spent before any work starts, which makes the outcome independent of
    // machine speed. The same file passes in the length test, and the message is shared with the
    // packet limit.
    limits.budget = std::chrono::nanoseconds(-1);
    EXPECT_EQ(message_of(make_wav(8000, 1, 8000), limits),
              "音声の検証処理が上限を超えました。短いファイルに分けてください。");
}

}  // namespace
}  // namespace corvalen::asset_validation

// Audio check over FFmpeg. The bytes are read through a custom I/O context
// over memory; the demultiplexer is the one the content sniff chose (never a
// probe over all formats), and only the codecs this system plays are
// decoded. Every FFmpeg object is owned by a small RAII holder, so each
// early failure releases everything.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "validation/audio_limits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace corvalen::asset_validation {
namespace {

constexpr const char* kNotAudioMessage = "OGG/MP3/WAV形式の音声を指定してください。";
constexpr const char* kUnreadableMessage = "音声ファイルを読み込めません。";
constexpr const char* kNoTrackMessage = "音声トラックがありません。";
constexpr const char* kCodecMessage = "音声コーデックを読み込めません。";
constexpr const char* kWorkLimitMessage = "音声の検証処理が上限を超えました。短いファイルに分けてください。";
constexpr const char* kCorruptMessage = "音声データが破損しています。";
constexpr const char* kDecodeMessage = "音声を最後まで再生できません。";
constexpr const char* kLayoutMessage = "音声のサンプルレート・チャンネル構成が対応範囲外です。";
constexpr const char* kOverflowMessage = "音声が長すぎます。";
constexpr const char* kTooLongMessage = "音声は4時間以内にしてください。";
constexpr const char* kNothingMessage = "再生可能な音声データがありません。";
constexpr const char* kTruncatedMessage = "音声データが途中で切れています。";

enum class Container { Ogg, Wav, Mp3 };

struct Sniffed {
    Container container;
    const char* mime_type;
    const char* demuxer;
};

std::optional<Sniffed> sniff(std::span<const std::uint8_t> b) {
    if (b.size() >= 4 && std::memcmp(b.data(), "OggS", 4) == 0) return Sniffed{Container::Ogg, "audio/ogg", "ogg"};
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0) {
        return Sniffed{Container::Wav, "audio/wav", "wav"};
    }
    if (b.size() >= 3 && (std::memcmp(b.data(), "ID3", 3) == 0 || (b[0] == 0xFF && b[1] >= 0xE0))) {
        return Sniffed{Container::Mp3, "audio/mpeg", "mp3"};
    }
    return std::nullopt;
}

// The codecs each container may carry: what the front end can play.
bool codec_allowed(Container container, AVCodecID id) {
    switch (container) {
        case Container::Ogg:
            return id == AV_CODEC_ID_VORBIS;
        case Container::Wav:
            return id == AV_CODEC_ID_PCM_U8 || id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_S24LE ||
                   id == AV_CODEC_ID_PCM_S32LE || id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F64LE ||
                   id == AV_CODEC_ID_PCM_ALAW || id == AV_CODEC_ID_PCM_MULAW;
        case Container::Mp3:
            return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
    }
    return false;
}

struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int read_memory(void* opaque, std::uint8_t* out, int size) {
    auto* in = static_cast<MemoryInput*>(opaque);
    if (in->position >= in->bytes.size()) return AVERROR_EOF;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), in->bytes.size() - in->position);
    std::memcpy(out, in->bytes.data() + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<std::int64_t>(in->bytes.size());
    if (whence & AVSEEK_SIZE) return size;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(in->position);
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset)) return AVERROR(EINVAL);
    const std::int64_t target = base + offset;
    if (target < 0 || target > size) return AVERROR(EINVAL);
    in->position = static_cast<std::size_t>(target);
    return target;
}

struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unexpected<AssetError> fail(const char* message) { return std::unexpected(invalid_request(message)); }

// Frames of one decode, with the rules every decoded buffer must meet.
struct Tally {
    const AudioLimits& limits;
    std::uint64_t frames = 0;
    int sample_rate = 0;
    int channels = 0;
    bool any = false;

    std::expected<void, AssetError> add(const AVFrame& frame) {
        const int rate = frame.sample_rate;
        const int count = frame.ch_layout.nb_channels;
        if (rate < static_cast<int>(limits.min_sample_rate) || rate > static_cast<int>(limits.max_sample_rate) ||
            count < 1 || count > static_cast<int>(limits.max_channels) ||
            (any && (rate != sample_rate || count != channels))) {
            return fail(kLayoutMessage);
        }
        any = true;
        sample_rate = rate;
        channels = count;
        if (frame.nb_samples < 0 || __builtin_add_overflow(frames, static_cast<std::uint64_t>(frame.nb_samples), &frames)) {
            return fail(kOverflowMessage);
        }
        if (static_cast<double>(frames) / static_cast<double>(rate) > limits.max_seconds) return fail(kTooLongMessage);
        return {};
    }
};

std::expected<void, AssetError> drain(AVCodecContext* codec, AVFrame* frame, Tally& tally) {
    for (;;) {
        const int r = avcodec_receive_frame(codec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
        if (r < 0) return fail(kDecodeMessage);
        auto added = tally.add(*frame);
        av_frame_unref(frame);
        if (!added) return added;
    }
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The frame count a WAV header states: the data chunk's size over the
// block size of its format chunk. FFmpeg drops a data size that runs past
// the end of the file, which is exactly the truncated file this count must
// catch, so the RIFF chunks are walked here. A size of 0 or 0xFFFFFFFF (a
// stream written without knowing its length) states nothing.
std::optional<std::uint64_t> wav_declared_frames(std::span<const std::uint8_t> b) {
    std::uint32_t block_align = 0;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = le32(b, at + 4);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + 14 <= b.size()) {
            block_align = std::uint32_t(b[at + 8 + 12]) | std::uint32_t(b[at + 8 + 13]) << 8;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            if (block_align == 0 || size == 0 || size == 0xFFFFFFFF) return std::nullopt;
            return size / block_align;
        }
        // Chunks are padded to an even size.
        const std::uint64_t next = std::uint64_t{at} + 8 + size + (size & 1);
        if (next > b.size()) return std::nullopt;
        at = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

void quiet_ffmpeg_once() {
    static std::once_flag once;
    // FFmpeg would print to stderr for every damaged upload.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

std::expected<Json, AssetError> validate_audio_with_limits(std::span<const std::uint8_t> bytes,
                                                           const AudioLimits& limits) {
    const auto sniffed = sniff(bytes);
    if (!sniffed) return fail(kNotAudioMessage);
    quiet_ffmpeg_once();

    MemoryInput input{bytes, 0};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kAudioReadBufferBytes));
    if (buffer == nullptr) return fail(kUnreadableMessage);
    std::unique_ptr<AVIOContext, IoContextDeleter> io(avio_alloc_context(
        buffer, static_cast<int>(kAudioReadBufferBytes), 0, &input, read_memory, nullptr, seek_memory));
    if (!io) {
        av_free(buffer);
        return fail(kUnreadableMessage);
    }
    AVFormatContext* raw_format = avformat_alloc_context();
    if (raw_format == nullptr) return fail(kUnreadableMessage);
    raw_format->pb = io.get();
    raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context itself when it fails.
    if (avformat_open_input(&raw_format, nullptr, av_find_input_format(sniffed->demuxer), nullptr) < 0) {
        return fail(kUnreadableMessage);
    }
    std::unique_ptr<AVFormatContext, FormatDeleter> format(raw_format);

    if (format->nb_streams == 0) return fail(kNoTrackMessage);
    unsigned track = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->disposition & AV_DISPOSITION_DEFAULT) {
            track = i;
            break;
        }
    }
    const AVStream* stream = format->streams[track];
    const AVCodecParameters* params = stream->codecpar;
    if (params->codec_type != AVMEDIA_TYPE_AUDIO || !codec_allowed(sniffed->container, params->codec_id)) {
        return fail(kCodecMessage);
    }
    const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
    if (decoder == nullptr) return fail(kCodecMessage);
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), params) < 0) return fail(kCodecMessage);
    // Verify the checksums a stream carries (MPEG audio CRCs, for instance).
    codec->err_recognition |= AV_EF_CRCCHECK;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return fail(kCodecMessage);

    // Only a length that the container itself states counts as declared; the
    // demultiplexers fill stream durations while reading their headers (WAV
    // data size, Ogg last granule, an MP3 Xing or VBRI frame count), and an
    // estimate from the bit rate is made later, by a call this check skips.
    const std::optional<std::int64_t> declared_duration =
        stream->duration != AV_NOPTS_VALUE && stream->duration > 0 ? std::optional(stream->duration) : std::nullopt;
    const AVRational time_base = stream->time_base;

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) return fail(kDecodeMessage);
    Tally tally{limits};
    std::uint64_t packets = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - start > limits.budget) return fail(kWorkLimitMessage);
        const int r = av_read_frame(format.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) return fail(kCorruptMessage);
        if (packet->stream_index != static_cast<int>(track)) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) return fail(kDecodeMessage);
        if (auto ok = drain(codec.get(), frame.get(), tally); !ok) return std::unexpected(ok.error());
        if (++packets > limits.max_packets) return fail(kWorkLimitMessage);
    }
    if (packets == 0) return fail(kNothingMessage);
    // Flush the decoder: codecs with delay hand out their last frames now.
    if (avcodec_send_packet(codec.get(), nullptr) < 0) return fail(kNothingMessage);
    if (auto ok = drain(codec.get(), frame.get(), tally); !ok) return std::unexpected(ok.error());
    if (tally.frames == 0) return fail(kNothingMessage);

    const auto rate = static_cast<std::uint64_t>(tally.sample_rate);
    // The stated length is in the stream's time base; count it in frames at
    // the decoded rate (an MP3 header gives no rate before decoding).
    std::optional<std::uint64_t> declared;
    if (declared_duration && time_base.num > 0 && time_base.den > 0) {
        declared = static_cast<std::uint64_t>(
            av_rescale_q(*declared_duration, time_base, AVRational{1, tally.sample_rate}));
    }
    if (sniffed->container == Container::Wav) {
        if (auto stated = wav_declared_frames(bytes)) declared = std::max(declared.value_or(0), *stated);
    }
    if (declared && tally.frames + rate / 10 < *declared) return fail(kTruncatedMessage);

    Json meta = Json::object();
    meta["decoded"] = true;
    meta["mime_type"] = sniffed->mime_type;
    meta["sample_rate"] = rate;
    meta["channels"] = static_cast<std::uint64_t>(tally.channels);
    meta["frames"] = tally.frames;
    meta["duration_ms"] = tally.frames * 1000 / rate;
    return meta;
}

std::expected<Json, AssetError> validate_audio(std::span<const std::uint8_t> bytes) {
    return validate_audio_with_limits(bytes, AudioLimits{});
}

}  // namespace corvalen::asset_validation

/*
 * Returns finished audio files as byte strings that a test can cut, join or patch before
 * validating them. The WAV path appends header fields little-endian through the two put helpers,
 * so the stated length can differ from the samples that follow. The encoder path sends a 440 Hz
 * tone through an FFmpeg encoder, passes the packets to a muxer that writes into a growing memory
 * buffer, then flushes the encoder, writes the trailer and takes the buffer, in that order. Setup
 * failures it checks for are thrown as std::runtime_error.
 */
#pragma once
// Audio fixtures made at run time: WAV files written by hand, MP3, Ogg
// Vorbis and ADTS AAC encoded with FFmpeg's encoders into memory.

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace corvalen::asset_validation::testing {

// Appends the low 16 bits, low byte first as RIFF requires; higher bits are dropped, so 0x12345 is
// written as 45 23.
inline void put_u16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
inline void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

enum class FactChunk { No, Yes };

// 16-bit PCM WAV of `frames` frames of a quiet square wave. With
// `declared_frames`, the data chunk's size (and a "fact" chunk, if asked
// for) state that length instead of the true one.
inline std::string make_wav(std::uint32_t rate, std::uint32_t channels, std::uint32_t frames,
                            std::optional<std::uint32_t> declared_frames = std::nullopt,
                            FactChunk fact = FactChunk::No) {
    // Bytes per frame: two per sample for each channel, so stereo gives 4.
    const std::uint32_t block = channels * 2;
    const std::uint32_t declared = declared_frames.value_or(frames) * block;
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36. A fact chunk adds 8 header bytes and a 4-byte count.
    put_u32(out, 36 + declared + (fact == FactChunk::Yes ? 12 : 0));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * block);
    put_u16(out, block);
    put_u16(out, 16);
    if (fact == FactChunk::Yes) {
        out += "fact";
        put_u32(out, 4);
        put_u32(out, declared_frames.value_or(frames));
    }
    out += "data";
    put_u32(out, declared);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The sign flips every 50 frames. 0xffff - 1000 is 64535, which reads back as -1001 in
        // 16-bit two's complement. The loop writes the true frame count, whatever the header
        // declares.
        for (std::uint32_t c = 0; c < channels; ++c) put_u16(out, (i / 50) % 2 ? 1000 : 0xffff - 1000);
    }
    return out;
}

// Encodes `frames` frames of a sine tone with the named encoder and muxer
// into memory. Options go to the muxer (e.g. "id3v2_version" = "0").
inline std::string encode_audio(const char* muxer, const char* encoder_name, int rate, int channels,
                                std::int64_t frames,
                                const std::vector<std::pair<const char*, const char*>>& muxer_options = {}) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name);
    if (encoder == nullptr) throw std::runtime_error(std::string("no encoder ") + encoder_name);
    AVFormatContext* oc = nullptr;
    avformat_alloc_output_context2(&oc, nullptr, muxer, nullptr);
    if (oc == nullptr || avio_open_dyn_buf(&oc->pb) < 0) throw std::runtime_error("muxer");
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    // Takes the first format the encoder lists, so the fill loop below has to cope with integer or
    // float samples, planar or interleaved.
    c->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 64000;
    // One tick is one sample, which lets the running frame count serve as pts.
    c->time_base = AVRational{1, rate};
    // Must be set before the encoder is opened, since that is when it decides whether codec
    // headers go into extradata or into the stream.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, encoder, nullptr) < 0) throw std::runtime_error("encoder open");
    // Done after opening, so that extradata produced by the encoder reaches the muxer.
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = c->time_base;
    AVDictionary* opts = nullptr;
    for (const auto& [k, v] : muxer_options) av_dict_set(&opts, k, v, 0);
    // The muxer may replace the stream's time base here, which is why packets are rescaled before
    // writing. Options it did not recognise stay in the dictionary and raise no error.
    if (avformat_write_header(oc, &opts) < 0) throw std::runtime_error("header");
    av_dict_free(&opts);

    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // A frame_size of 0 means the encoder accepts any length, and 1024 is used instead.
    const int frame_size = c->frame_size > 0 ? c->frame_size : 1024;
    auto write_packets = [&] {
        // Runs until the encoder wants more input or, after the flush, reports the end. One frame
        // in may give no packet or several.
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            // Takes over the packet's reference and leaves pkt blank, ready for the next receive.
            av_interleaved_write_frame(oc, pkt);
        }
    };
    for (std::int64_t done = 0; done < frames;) {
        // The last frame may be short: 44100 samples in frames of 1152 give 38 full ones and a
        // last one of 324.
        const int n = static_cast<int>(std::min<std::int64_t>(frame_size, frames - done));
        frame->nb_samples = n;
        frame->format = c->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        // Sizes the buffers from the sample count, format and layout, so those must be set first.
        av_frame_get_buffer(frame, 0);
        for (int ch = 0; ch < channels; ++ch) {
            for (int i = 0; i < n; ++i) {
                // Counting from done keeps the sine's phase continuous across frames.
                const double v = 0.3 * std::sin(2 * M_PI * 440.0 * double(done + i) / rate);
                const bool planar = av_sample_fmt_is_planar(c->sample_fmt);
                const int plane = planar ? ch : 0;
                // Interleaved samples share plane 0: in stereo, sample 3 of channel 1 lands at
                // index 7.
                const int index = planar ? i : i * channels + ch;
                switch (c->sample_fmt) {
                    case AV_SAMPLE_FMT_S16:
                    case AV_SAMPLE_FMT_S16P:
                        reinterpret_cast<std::int16_t*>(frame->data[plane])[index] = std::int16_t(v * 32767);
                        break;
                    case AV_SAMPLE_FMT_S32:
                    case AV_SAMPLE_FMT_S32P:
                        reinterpret_cast<std::int32_t*>(frame->data[plane])[index] = std::int32_t(v * 2147483647.0);
                        break;
                    default:
                        reinterpret_cast<float*>(frame->data[plane])[index] = float(v);
                }
            }
        }
        frame->pts = done;
        avcodec_send_frame(c, frame);
        // Drops the buffers and resets the fields, so the loop sets them again for the next frame.
        av_frame_unref(frame);
        write_packets();
        done += n;
    }
    // A null frame starts the flush. Samples the encoder still holds come out here and must be
    // written before the trailer.
    avcodec_send_frame(c, nullptr);
    write_packets();
    av_write_trailer(oc);
    std::uint8_t* data = nullptr;
    // Closing hands the buffer to the caller, who frees it with av_free; it must happen before the
    // format context is freed.
    const int size = avio_close_dyn_buf(oc->pb, &data);
    std::string out(reinterpret_cast<const char*>(data), size);
    av_free(data);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    return out;
}

}  // namespace corvalen::asset_validation::testing

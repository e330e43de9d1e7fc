#pragma once
// The requesting side of a scene capture: runs this executable once more in
// capture mode on a job file in a fresh private folder, waits for it, and
// gives back the checked PNG with the metadata the capture page reported.
// Also the PNG check both sides apply.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "corvalen/desktop/capture_request.h"
#include "corvalen/local_authoring/api_error.h"

namespace corvalen::desktop::capture {

using local_authoring::LocalApiError;

// Sizes an image may have, both ends included.
inline constexpr std::uint32_t kMinCaptureSide = 256;
inline constexpr std::uint32_t kMaxCaptureSide = 2048;
inline constexpr std::uint64_t kMaxResultFileBytes = 266'240;       // 260 KiB
inline constexpr std::uint64_t kMaxScenePngBytes = 16'777'216;      // 16 MiB
inline constexpr std::uint64_t kMaxPngDecodedBytes = 67'108'864;    // 64 MiB
inline constexpr std::size_t kMaxChildErrorCharacters = 1500;

// What a test may change; the defaults are the product's.
struct CaptureRunOptions {
    // The program started; none is the running executable.
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds wait{90'000};
    std::chrono::milliseconds poll{40};
    // Where the job folder is made; none is $TMPDIR, else /tmp.
    std::optional<std::filesystem::path> temporary_folder;
};

// Blocks until the child has ended (or is killed at the deadline and
// reaped); the job folder is removed on every return.
std::expected<CaptureOutput, LocalApiError> run_capture_job(const std::filesystem::path& project,
                                                            const RenderSceneRequest& request,
                                                            const CaptureRunOptions& options = {});

// The sizes first, then a full decode under 2048×2048 and 64 MiB, then the
// decoded size against the request; gives what the decode measured. Every
// refusal is "render_failed".
std::expected<asset_validation::DecodedPng, LocalApiError> check_capture_png(std::span<const std::uint8_t> png,
                                                                             std::uint32_t width, std::uint32_t height);

LocalApiError render_failed_error(std::string_view message);
// The system error is dropped: the author can do nothing with it.
LocalApiError render_spawn_error(const std::error_code& error);

// The first `count` Unicode scalar values of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace corvalen::desktop::capture

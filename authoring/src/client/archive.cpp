/*
 * Moves world ZIPs between local files and the web service. An upload first asks the service for a
 * storage destination: when it gets one, the file goes there and the import request names the
 * stored upload, and when the answer is 404 the file travels inside the import request itself. A
 * download asks for the job's ZIP and follows a single redirect by hand. Both directions share the
 * run's SyncProgress, which the form reader and the file sink update as blocks pass and which a
 * stop callback polls for a cancel. Once the final phase begins, a cancel no longer takes effect,
 * so the point where each route enters it matters.
 */
#include "corvalen/authoring/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "corvalen/authoring/sync_link.h"
#include "corvalen/files/unique_fd.h"

namespace corvalen::authoring {

namespace {

constexpr std::string_view kSendingPhase = "Webに送信しています";
constexpr std::string_view kStoringPhase = "Webにバージョンを保存しています";

// The process-wide timing override; while it is empty, sync_timing builds its default with the
// real clock and sleep.
struct TimingSlot {
    std::mutex mutex;
    std::optional<SyncTiming> timing;
};

TimingSlot& timing_slot() {
    static TimingSlot slot;
    return slot;
}

Error storage_error() { return make_error("storage_error", "ZIPを送信できませんでした。再試行してください。"); }
Error archive_too_large() { return make_error("archive_too_large", "ZIPファイルは1,040MiBまでです。"); }

// The reader of the ZIP's file part: counts down the bytes still to come,
// reports each block and stops at the first cancel.
class ZipPartReader final : public FormPartReader {
public:
    // Takes ownership of fd. The size must equal the one announced for the form part, since the
    // reader delivers exactly that many bytes or fails.
    ZipPartReader(int fd, std::uint64_t size, std::shared_ptr<SyncProgress> progress, bool final_after_last_byte)
        : fd_(fd), remaining_(size), progress_(std::move(progress)), final_after_last_byte_(final_after_last_byte) {}
    ZipPartReader(const ZipPartReader&) = delete;
    ZipPartReader& operator=(const ZipPartReader&) = delete;

    // Fills the buffer as far as the remaining count allows; no value aborts the transfer. With
    // 100,000 bytes and a 65,536-byte buffer, the first call gives 65,536 and the second gives
    // 34,464, which equals the remainder and so enters the final phase when that is asked for. A
    // further call wants 0 bytes and returns 0.
    std::optional<std::size_t> read(std::span<char> buffer) override {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
        std::size_t n = 0;
        while (n < want) {
            const ssize_t got = ::read(fd_.get(), buffer.data() + n, want - n);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            // The file ended early; the length check after the loop turns this into a failure.
            if (got == 0) break;
            n += static_cast<std::size_t>(got);
        }
        // A file that shrank under us would send a form of the wrong length.
        if (n < want) return std::nullopt;
        if (!add_sync_bytes(*progress_, n)) return std::nullopt;
        // Compared before remaining_ is reduced, so equality means this block is the last. If a
        // cancel came first, the last block is withheld and the receiver does not get a complete
        // file.
        if (final_after_last_byte_ && n == remaining_ && !enter_final()) return std::nullopt;
        remaining_ -= n;
        return n;
    }

    // The final phase, once.
    bool enter_final() {
        // A read after the last byte also finds n equal to remaining_ (both 0), so without this
        // flag it would begin the phase again.
        if (final_entered_) return true;
        final_entered_ = true;
        return begin_final_sync_phase(*progress_, kStoringPhase).has_value();
    }

private:
    corvalen::files::UniqueFd fd_;
    std::uint64_t remaining_;
    std::shared_ptr<SyncProgress> progress_;
    // True when the import request itself carries the file; false for a storage upload, which must
    // stay cancellable until the import request follows.
    bool final_after_last_byte_;
    bool final_entered_ = false;
};

// A plain request to a storage location: no service header, no login.
ApiRequest storage_request(const WebClient& client, std::string method, const Url& url) {
    ApiRequest request;
    request.method = std::move(method);
    // Filled in by hand rather than through build_api_request; of the client, only its http member
    // is carried over.
    request.url = url.href();
    request.timeout = sync_timing().transfer_timeout;
    request.http = client.http;
    return request;
}

// A transfer that a cancel ends at once, also while the peer neither reads
// nor answers: the blocks read or written are not the only checkpoints.
void stop_on_cancel(ApiRequest& request, const SyncProgress& progress) {
    // Holds progress by reference, so the record must outlive the send. In the final phase the
    // callback no longer stops anything, because later cancel requests are ignored.
    request.stop_requested = [&progress] { return !check_sync_cancel(progress).has_value(); };
}

// Writes the body of a download to its file, bounded and cancellable.
class DownloadFile final : public BodySink {
public:
    DownloadFile(const std::filesystem::path& path, SyncProgress& progress) : path_(path), progress_(progress) {}
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool begin(std::optional<std::uint64_t> announced) override {
        if (auto ok = begin_sync_phase(progress_, "Webから受信しています", announced); !ok) return fail(ok.error());
        // O_EXCL demands that nothing exists at the path yet, so a retry needs a new path or a
        // removed file. O_NOFOLLOW refuses a symbolic link as the last component, and 0600 keeps
        // the ZIP private to the user.
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_.valid()) return fail(wrap_io_error());
        return true;
    }

    bool write(std::span<const char> bytes) override {
        // Bytes are counted before they are written, so a cancel stops the transfer without
        // touching the disk again.
        if (auto ok = add_sync_bytes(progress_, bytes.size()); !ok) return fail(ok.error());
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 counts as a failure too; retrying it could loop without end.
            if (n <= 0) return fail(wrap_io_error());
            // write may take only part of the block; the loop goes on with the rest.
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // True when no file was opened or it is already closed. Releasing the descriptor first keeps
    // the holder from closing the same number a second time.
    bool close_file() {
        if (!fd_.valid()) return true;
        // Closed here rather than by the holder: a failed close is a failed write.
        const bool ok = ::close(fd_.release()) == 0;
        return ok;
    }

    const std::optional<Error>& error() const { return error_; }

private:
    // Keeps the reason for the caller, because the sink interface itself can only answer false.
    bool fail(Error error) {
        error_ = std::move(error);
        return false;
    }

    std::filesystem::path path_;
    SyncProgress& progress_;
    corvalen::files::UniqueFd fd_;
    std::optional<Error> error_;
};

// Accepts tab and the range from space to tilde; control characters and bytes above 0x7E fail, and
// the empty text passes.
bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The value of the first header with this name, compared without regard to case as HTTP requires.
std::optional<std::string> header_value(const HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) {
            // The casts matter: tolower is undefined for a negative char other than EOF.
            same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return value;
    }
    return std::nullopt;
}

FormPart text_part(std::string name, std::string text) {
    FormPart part;
    part.name = std::move(name);
    part.text = std::move(text);
    return part;
}

}  // namespace

// Gives a copy, so a caller keeps consistent values even if the override changes afterwards.
SyncTiming sync_timing() {
    {
        std::lock_guard lock(timing_slot().mutex);
        if (timing_slot().timing) return *timing_slot().timing;
    }
    SyncTiming timing;
    timing.now = [] { return std::chrono::steady_clock::now(); };
    timing.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return timing;
}

// An absent value restores the real clock and sleep from the next sync_timing call on.
void set_sync_timing_for_testing(std::optional<SyncTiming> timing) {
    std::lock_guard lock(timing_slot().mutex);
    timing_slot().timing = std::move(timing);
}

// ---- temporary folders -------------------------------------------------------

std::expected<SyncTempFolder, Error> SyncTempFolder::create(const std::filesystem::path& parent) {
    // mkdtemp draws the six letters and digits and makes the folder 700.
    std::string pattern = ((parent.empty() ? std::filesystem::path(".") : parent) / ".tmpXXXXXX").string();
    // mkdtemp rewrites the pattern in place, so afterwards it holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(wrap_io_error());
    return SyncTempFolder(std::filesystem::path(pattern));
}

std::expected<SyncTempFolder, Error> SyncTempFolder::create_in_system_temp() {
    std::error_code ec;
    const auto system_temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(wrap_io_error());
    return create(system_temp);
}

// The source is cleared explicitly because a moved-from path has no guaranteed value; otherwise
// its destructor could delete the folder the new holder is using.
SyncTempFolder::SyncTempFolder(SyncTempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

SyncTempFolder::~SyncTempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form does not throw for file system errors, which suits a destructor; a
    // folder that can't be removed is left behind silently.
    std::filesystem::remove_all(path_, ec);
}

// ---- storage locations ---------------------------------------------------------

Error transfer_target_error() { return make_error("invalid_response", "ZIPの転送先を確認できませんでした。"); }

// Resolves a storage location against the endpoint. Any https origin passes, but http only on the
// endpoint's own origin. With an http endpoint on localhost port 8080, the location "/files/a"
// passes, while http on port 9000 is refused.
std::expected<Url, Error> resolve_transfer_url(std::string_view endpoint, std::string_view location) {
    const auto base = parse_url(endpoint);
    if (!base) return std::unexpected(transfer_target_error());
    auto url = parse_url(location, &*base);
    if (!url) return std::unexpected(transfer_target_error());
    if (url->scheme == "http") {
        if (url->origin() != base->origin()) return std::unexpected(transfer_target_error());
    } else if (url->scheme != "https") {
        return std::unexpected(transfer_target_error());
    }
    if (!url->username.empty() || !url->password.empty() || url->fragment) {
        return std::unexpected(transfer_target_error());
    }
    return std::move(*url);
}

// ---- upload ----------------------------------------------------------------------

std::expected<void, Error> add_zip_file_part(MultipartForm& form, int fd, std::uint64_t size,
                                             std::shared_ptr<SyncProgress> progress, bool final_after_last_byte) {
    // The descriptor is consumed on every path: closed here when a cancel stops the phase,
    // otherwise handed to the reader.
    if (auto ok = begin_sync_phase(*progress, kSendingPhase, size); !ok) {
        ::close(fd);
        return std::unexpected(ok.error());
    }
    auto reader = std::make_unique<ZipPartReader>(fd, size, progress, final_after_last_byte);
    // An empty file gives its one read of nothing at once: libcurl never
    // asks a part of no bytes for data.
    if (final_after_last_byte && size == 0 && !reader->enter_final()) return std::unexpected(sync_cancelled_error());
    FormPart part;
    part.name = "file";
    part.file_name = "world.zip";
    part.content_type = "application/zip";
    // Must be the same size the reader counts down from, or the form's announced length would not
    // match its body.
    part.size = size;
    part.reader = std::move(reader);
    form.parts.push_back(std::move(part));
    return {};
}

// Uploads the ZIP and has it imported as one operation, identified by operation_id. An import
// request that gets no answer is reported as unconfirmed rather than failed, because the service
// may already have stored the version.
std::expected<Json, Error> upload_world_archive(const WebClient& client, const UploadRequest& request,
                                                std::shared_ptr<SyncProgress> progress) {
    const int fd = ::open(request.zip_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(wrap_io_error());
    struct stat st{};
    // Only a regular file has an st_size that tells how many bytes can be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(wrap_io_error());
    }
    // From here the descriptor belongs to a form part, or is closed here.
    corvalen::files::UniqueFd owner(fd);
    // Fixed from here on: a file that shrinks fails in the reader, and bytes appended later are
    // not sent.
    const auto size = static_cast<std::uint64_t>(st.st_size);

    Json destination_body = Json::object();
    destination_body["bytes"] = size;
    auto import_form = std::make_shared<MultipartForm>();
    import_form->parts.push_back(text_part("operation_id", std::string(request.operation_id)));
    import_form->parts.push_back(text_part("name", std::string(request.name)));
    std::string import_path = "/api/imports/zip/sync";
    // With a world id the import adds a version to that world and states the newest version the
    // caller expects; without one it takes the general import path and sends neither.
    if (request.world_id) {
        import_form->parts.push_back(
            text_part("expected_latest_version_id", std::string(request.expected_latest_version_id)));
        destination_body["world_id"] = std::string(*request.world_id);
        import_path = "/api/worlds/" + std::string(*request.world_id) + "/imports/zip/sync";
    }

    if (auto ok = begin_sync_phase(*progress, "送信先を確認しています", std::nullopt); !ok) {
        return std::unexpected(ok.error());
    }
    auto destination = send_api_request(client, "POST", "/api/archive-uploads", destination_body);
    // Only 404 selects the direct route; other failures end the upload. The final phase is entered
    // by the reader at the last byte, since no later request offers a place for it.
    if (!destination && destination.error().status == std::uint16_t{404}) {
        // The service takes the file inside the import request.
        if (auto ok = add_zip_file_part(*import_form, owner.release(), size, progress, true); !ok) {
            return std::unexpected(ok.error());
        }
    } else if (!destination) {
        return std::unexpected(destination.error());
    } else {
        const Json& answer = *destination;
        if (!answer.is_object()) return std::unexpected(transfer_target_error());
        const auto url_text = answer.find("upload_url");
        const auto id = answer.find("id");
        const auto fields = answer.find("fields");
        if (url_text == answer.end() || !url_text->is_string() || id == answer.end() || !id->is_string() ||
            fields == answer.end() || !fields->is_object()) {
            return std::unexpected(transfer_target_error());
        }
        // All fields are checked before anything is sent, so the get calls further down can't meet
        // a non-text value.
        for (const auto& [name, value] : fields->items()) {
            if (!value.is_string()) return std::unexpected(transfer_target_error());
        }
        auto url = resolve_transfer_url(client.config.endpoint, url_text->get<std::string>());
        if (!url) return std::unexpected(url.error());

        // Json objects iterate in the byte order of their keys.
        auto storage_form = std::make_shared<MultipartForm>();
        // The service's fields go in ahead of the file, so the receiver has them before the file's
        // bytes arrive.
        for (const auto& [name, value] : fields->items()) {
            storage_form->parts.push_back(text_part(name, value.get<std::string>()));
        }
        if (auto ok = add_zip_file_part(*storage_form, owner.release(), size, progress, false); !ok) {
            return std::unexpected(ok.error());
        }
        ApiRequest storage = storage_request(client, "POST", *url);
        storage.form = std::move(storage_form);
        stop_on_cancel(storage, *progress);
        const auto stored = send_http_request(storage);
        storage.form.reset();  // closes the file
        // Checked before the outcome, because a cancel also makes the send fail and would
        // otherwise be reported as a storage error.
        if (auto ok = check_sync_cancel(*progress); !ok) return std::unexpected(ok.error());
        if (!is_success_response(stored)) return std::unexpected(storage_error());

        import_form->parts.push_back(text_part("upload_id", id->get<std::string>()));
        // The last point at which a cancel can stop a storage upload; what was stored has not been
        // imported yet.
        if (auto ok = begin_final_sync_phase(*progress, kStoringPhase); !ok) return std::unexpected(ok.error());
    }

    auto import = build_api_request(client, "POST", import_path, LongTimeout::Yes);
    if (!import) return std::unexpected(import.error());
    import->timeout = sync_timing().transfer_timeout;
    import->form = std::move(import_form);
    // Only a direct-mode import can still be cancelled here: a cancel is no
    // longer taken once the last byte of the file has been read.
    stop_on_cancel(*import, *progress);
    const auto answer = send_http_request(*import);
    import->form.reset();
    if (!answer) {
        // No answer may simply mean that the stop callback ended a direct upload before its last
        // byte; that is reported as a cancel, not as an unknown outcome.
        if (auto ok = check_sync_cancel(*progress); !ok) return std::unexpected(ok.error());
        return std::unexpected(unconfirmed_send_error());
    }
    const auto secrets = response_secrets(client);
    return map_api_response(*answer, "POST", secrets);
}

// ---- download --------------------------------------------------------------------

std::expected<void, Error> download_world_archive(const WebClient& client, std::string_view job_id,
                                                  const std::filesystem::path& out_path, SyncProgress& progress) {
    // Success means a complete, closed file at out_path. On failure a partly written file may
    // remain there; removing it is left to the caller.
    if (auto ok = begin_sync_phase(progress, "ZIPを取得しています", std::nullopt); !ok) return std::unexpected(ok.error());
    auto request = build_api_request(client, "GET", "/api/jobs/" + std::string(job_id) + "/download", LongTimeout::No);
    if (!request) return std::unexpected(request.error());
    request->timeout = sync_timing().transfer_timeout;
    request->max_body_bytes = kMaxDownloadZipBytes;
    // One sink serves both the first request and the redirected one. The requests hold plain
    // pointers to it, so it must live until the last send returns.
    DownloadFile file(out_path, progress);
    request->sink = &file;
    stop_on_cancel(*request, progress);
    auto response = send_http_request(*request);
    // Whatever the send's outcome, a cancel asked for meanwhile is the answer.
    if (auto ok = check_sync_cancel(progress); !ok) return std::unexpected(ok.error());
    if (!response) return std::unexpected(connect_failed_error());

    // The redirect is followed here so that its target passes resolve_transfer_url and the second
    // request goes out without the login.
    if (response->status == 307) {
        const auto location = header_value(*response, "Location");
        if (!location || !visible_ascii(*location)) return std::unexpected(transfer_target_error());
        auto url = resolve_transfer_url(client.config.endpoint, *location);
        if (!url) return std::unexpected(url.error());
        if (auto ok = check_sync_cancel(progress); !ok) return std::unexpected(ok.error());
        ApiRequest redirected = storage_request(client, "GET", *url);
        redirected.max_body_bytes = kMaxDownloadZipBytes;
        redirected.sink = &file;
        stop_on_cancel(redirected, progress);
        response = send_http_request(redirected);
        if (auto ok = check_sync_cancel(progress); !ok) return std::unexpected(ok.error());
        if (!response) return std::unexpected(connect_failed_error());
    }
    // A second redirect also ends here, since only one is followed, as does any other status than
    // 200.
    if (response->status != 200) {
        return std::unexpected(
            make_error("download_failed", "ZIPを取得できませんでした。権限と通信環境を確認してください。", response->status));
    }
    switch (response->body_state) {
        case HttpResponse::Body::AnnouncedTooLarge:
        case HttpResponse::Body::TooLarge: return std::unexpected(archive_too_large());
        case HttpResponse::Body::SinkStopped:
            // The sink's own error tells a cancel from a disk failure.
            return std::unexpected(file.error() ? *file.error() : connect_failed_error());
        case HttpResponse::Body::Complete: break;
        default: return std::unexpected(connect_failed_error());
    }
    // A body cut short can look finished: 1,000 bytes announced but 900 received is treated as a
    // lost connection. Without an announced length there is nothing to compare.
    if (response->announced_length && *response->announced_length != response->received_bytes) {
        return std::unexpected(connect_failed_error());
    }
    // Closed before success is reported, so that a write error surfacing only at close still fails
    // the download.
    if (!file.close_file()) return std::unexpected(wrap_io_error());
    return {};
}

}  // namespace corvalen::authoring

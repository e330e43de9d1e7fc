// Downloading and verifying a 256 MiB update package through the updater,
// against a bare libcurl handle receiving the same package into a pre-sized
// buffer followed by one libsodium verification of its minisign signature.
// Both read from the tests' fake release host on 127.0.0.1 over HTTPS in
// the same run; the package is signed by a key minisign makes at start.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "corvalen/authoring/client.h"
#include "corvalen/desktop/update.h"

namespace {

namespace fs = std::filesystem;
using namespace corvalen::desktop::update;

// Sized by the updater's own upper limit, so both benchmarks move the largest package that
// constant allows. It has to stay a multiple of 8, since the random fill below writes whole 8-byte
// words.
constexpr std::size_t kPackageBytes = kMaxPackageBytes;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The encoded length from libsodium counts a closing NUL, which the resize drops: 3 input bytes
// give a length of 5, and the returned string holds 4 characters.
std::string base64_of(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Owns the temporary folder and the host process that both benchmarks share. The constructor works
// in a strict order: write the package, sign it, start the host, learn its port, then fill in the
// settings and the update. A failed setup step aborts the program, so no benchmark runs on a
// half-built release.
struct Release {
    fs::path root;
    pid_t pid = -1;
    int port = 0;
    UpdaterSettings settings;
    PendingUpdate update;
    PublicKey key;

    Release() {
        // mkdtemp overwrites the six X's in place, so the string must be writable, and root is
        // taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "corvalen-update-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        const fs::path folder = root / "files" / "releases" / "corvalen-desktop";
        fs::create_directories(folder);
        {
            std::vector<char> bytes(kPackageBytes);
            // The fixed seed yields the same package bytes on every run.
            std::mt19937_64 rng(7);
            for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                const std::uint64_t v = rng();
                std::memcpy(bytes.data() + i, &v, 8);
            }
            // The stream is a temporary that closes at the end of this statement, so the whole
            // file is on disk before minisign reads it. The enclosing block then frees the large
            // buffer before the process forks.
            std::ofstream(folder / "corvalen-0.2.0.AppImage", std::ios::binary).write(bytes.data(), bytes.size());
        }
        const std::string quiet = " >/dev/null 2>&1";
        const std::string pub = (root / "k.pub").string();
        const std::string sec = (root / "k.key").string();
        const std::string pkg = (folder / "corvalen-0.2.0.AppImage").string();
        // The key pair must exist before the second command signs with it, and || stops at the
        // first failure. -W makes a key without a password, so nothing waits for input. The signed
        // comment carries the same version as update.version below.
        if (std::system(("minisign -G -W -f -p '" + pub + "' -s '" + sec + "'" + quiet).c_str()) != 0 ||
            std::system(("minisign -S -s '" + sec + "' -m '" + pkg + "' -x '" + pkg + ".minisig' -t 'version:0.2.0'" +
                         quiet).c_str()) != 0) {
            std::abort();
        }
        // The child's standard output becomes this pipe, through which the host reports the port
        // it listens on.
        int out[2];
        if (::pipe(out) != 0) std::abort();
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(CORVALEN_PYTHON3, CORVALEN_PYTHON3, CORVALEN_FAKE_RELEASE_HOST, root.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end, so a child that exits without printing gives
        // end of file here and an abort, not an endless wait. A line such as "port 45123" sets
        // port to 45123.
        FILE* in = ::fdopen(out[0], "r");
        char line[64] = {};
        if (std::fgets(line, sizeof line, in) == nullptr || std::sscanf(line, "port %d", &port) != 1) std::abort();
        std::fclose(in);
        corvalen::authoring::set_default_ca_bundle_for_testing(root / "tls" / "ca.pem");
        settings.pubkey = base64_of(read_all(pub));
        settings.release_host = "tessil.example";
        settings.connect_to = "127.0.0.1:" + std::to_string(port);
        update.version = "0.2.0";
        update.package_address = "https://tessil.example/releases/corvalen-desktop/corvalen-0.2.0.AppImage";
        update.signature = base64_of(read_all(pkg + ".minisig"));
        key = *read_public_key(settings.pubkey);
        // The signature already sits in update.signature, so its file can go, leaving only the
        // package in the served folder.
        fs::remove(pkg + ".minisig");
    }
    // The host is stopped and reaped before its folder is deleted. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~Release() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call and reused by the second benchmark, so the package is made and signed
// once, outside the timed loops.
Release& release() {
    static Release r;
    return r;
}

void BM_UpdaterDownloadAndVerify(benchmark::State& state) {
    Release& r = release();
    auto updater = Updater::build(r.settings);
    if (!updater) {
        state.SkipWithError("updater settings");
        return;
    }
    for (auto _ : state) {
        std::uint64_t seen = 0;
        auto package = updater->download(r.update, [&](std::uint64_t n, std::optional<std::uint64_t>) { seen += n; });
        // A result of the wrong length ends the run as well, because the byte rate below counts a
        // full package for each iteration.
        if (!package || (*package)->size() != kPackageBytes) {
            state.SkipWithError("download failed");
            return;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

// The storage is sized once; used marks how much of it the current transfer has filled, and
// setting it to 0 starts the next one without a new allocation.
struct Buffer {
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
};

// libcurl's write callback. Returning fewer bytes than were offered makes the transfer fail, so
// data beyond the buffer's end stops the download instead of being written.
std::size_t into_buffer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* b = static_cast<Buffer*>(user);
    const std::size_t n = size * count;
    if (b->used + n > b->bytes.size()) return 0;
    std::memcpy(b->bytes.data() + b->used, data, n);
    b->used += n;
    return n;
}

void BM_BareCurlAndOneVerification(benchmark::State& state) {
    Release& r = release();
    const std::string connect = "tessil.example:443:127.0.0.1:" + std::to_string(r.port);
    const std::string ca = (r.root / "tls" / "ca.pem").string();
    Buffer buffer;
    buffer.bytes.resize(kPackageBytes);
    for (auto _ : state) {
        buffer.used = 0;
        // A new handle for each iteration means every download pays for its own connection and TLS
        // handshake.
        CURL* h = curl_easy_init();
        curl_slist* list = curl_slist_append(nullptr, connect.c_str());
        curl_easy_setopt(h, CURLOPT_URL, r.update.package_address.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, list);
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, into_buffer);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);
        const CURLcode rc = curl_easy_perform(h);
        // libcurl reads the list during the transfer, so it is freed only after perform. Both
        // releases come before the check, so the early return leaks nothing.
        curl_slist_free_all(list);
        curl_easy_cleanup(h);
        // An HTTP error page would still give CURLE_OK with these options, so the length is
        // checked too.
        if (rc != CURLE_OK || buffer.used != kPackageBytes) {
            state.SkipWithError("bare download failed");
            return;
        }
        auto comment = verify_signature(buffer.bytes, r.update.signature, r.key);
        if (!comment) {
            state.SkipWithError("verification failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

}  // namespace

// The same fixed count for both keeps the comparison even: 5 passes over one package each.
BENCHMARK(BM_UpdaterDownloadAndVerify)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareCurlAndOneVerification)->Unit(benchmark::kMillisecond)->Iterations(5);

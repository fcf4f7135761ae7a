#include "review/model_download.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

extern char** environ;

namespace vexlo::review {

namespace fs = std::filesystem;

namespace {

// A pinned revision of the public model repository, so the digests in the table always match.
constexpr std::string_view kModelHost =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

constexpr std::string_view kNetworkFailed =
    "Couldn't download the speech model. Check your internet connection and try again.";
constexpr std::string_view kBadDownload = "The speech model didn't download correctly. Try again.";

// The download tool, started with an argument vector and nothing on its standard streams.
class Child {
  public:
    static std::optional<Child> spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        pid_t pid = -1;
        const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            log_line("model download", "couldn't start {}: {}", args[0], std::strerror(err));
            return std::nullopt;
        }
        return Child(pid);
    }

    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child& operator=(Child&&) = delete;
    ~Child() {
        if (m_pid > 0)
            stop();
    }

    // The exit code once the program has ended (a signal counts as a failure), else none.
    std::optional<int> poll() {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == 0)
            return std::nullopt;
        m_pid = -1;
        if (done < 0)
            return 1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

    void stop() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

  private:
    explicit Child(pid_t pid) : m_pid(pid) {}
    pid_t m_pid;
};

std::uint64_t length_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

} // namespace

std::string model_base_url() {
    // Only the tests set this, to fetch from a server of their own on the loopback address.
    if (auto url = env("VEXLO_MODEL_URL"))
        return *url;
    return std::string(kModelHost);
}

std::optional<std::string> file_sha256(const fs::path& file) {
    if (sodium_init() < 0)
        return std::nullopt;
    auto opened = open_regular_file(file, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
    if (!opened || !*opened)
        return std::nullopt;
    std::FILE* in = ::fdopen((*opened)->fd(), "rb");
    if (!in)
        return std::nullopt;
    (*opened)->release(); // the stream closes it now
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1'048'576);
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        crypto_hash_sha256_update(&state, buffer.data(), got);
        if (got < buffer.size()) {
            ok = !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    if (!ok)
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    std::string hex;
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

Result<void> download_model(const SpeechModel& model, const fs::path& file, const std::atomic<bool>& cancel,
                            const std::function<void(float)>& progress, const DownloadOptions& options) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec || !fs::is_directory(file.parent_path(), ec))
        return fail("Couldn't make a folder for the speech model.");

    const fs::path part = part_path(file);
    const std::string url = options.base_url + std::string(model.file);
    auto child = Child::spawn(
        {"curl", "--location", "--fail", "--silent", "--retry", "3", "--output", part.string(), url});
    if (!child)
        return fail("Couldn't start the download.");

    using Clock = std::chrono::steady_clock;
    std::uint64_t last_length = 0;
    auto last_growth = Clock::now();
    std::optional<int> exit_code;
    for (;;) {
        exit_code = child->poll();
        if (exit_code)
            break;
        const std::uint64_t length = length_of(part);
        // A server that sends more than the model's size must not show more than 100 %.
        const float fraction =
            model.bytes ? static_cast<float>(length) / static_cast<float>(model.bytes) : 0.0f;
        if (progress)
            progress(std::min(fraction, 1.0f));
        std::this_thread::sleep_for(options.poll);
        if (cancel.load()) {
            child->stop();
            remove_quietly(part);
            return fail("cancelled");
        }
        if (length != last_length) {
            last_length = length;
            last_growth = Clock::now();
        } else if (Clock::now() - last_growth >= options.stall_limit) {
            log_line("model download", "nothing received for {} s", options.stall_limit.count() / 1000.0);
            child->stop();
            remove_quietly(part);
            return fail(std::string(kNetworkFailed));
        }
    }

    if (*exit_code != 0) {
        log_line("model download", "curl ended with {} for {}", *exit_code, url);
        remove_quietly(part);
        return fail(std::string(kNetworkFailed));
    }
    const auto digest = file_sha256(part);
    if (!digest || *digest != model.sha256) {
        log_line("model download", "{} has the wrong digest", part.string());
        remove_quietly(part);
        return fail(std::string(kBadDownload));
    }
    fs::rename(part, file, ec);
    if (ec) {
        log_line("model download", "couldn't rename {}: {}", part.string(), ec.message());
        return fail("Couldn't save the speech model.");
    }
    return {};
}

} // namespace vexlo::review

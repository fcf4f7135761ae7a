/*
 * Makes the inputs for the updater's tests at run time, so neither a key nor a package nor a
 * certificate is kept as a file in the source tree. A test signs the bytes that tar_gz returns
 * with a SigningKey, puts those bytes in the server's folder with HttpsServer::put, and hands the
 * matching public text and ca_file() to the updater. The server is a child process that lives as
 * long as its HttpsServer object; ready() has to be true before url() gives an address that leads
 * anywhere. write_install_list describes files as they are on disk at that moment, so a test
 * writes them first.
 */
#pragma once
// What the updater's tests serve: a minisign key pair made at test time, packages signed with
// it, .tar.gz packages built entry by entry, and an HTTPS server on 127.0.0.1 whose
// self-signed certificate is made at test time; the updater trusts it through Config::ca_file.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::test {

// sodium's length counts the terminating zero as well: three bytes need 4 characters, so the
// string starts at 5 and ends at 4 once the zero is taken off.
inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating zero
    return out;
}

// One signing identity. The 8 random bytes of `id` go into both the public text and every
// signature, so a signature by another SigningKey carries different ones.
struct SigningKey {
    std::array<unsigned char, 8> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

    SigningKey() {
        // sodium_init returns 1 when the library is already set up, so only a negative result is a
        // failure, and a test may make several keys.
        if (sodium_init() < 0)
            std::abort();
        randombytes_buf(id.data(), id.size());
        crypto_sign_keypair(pk.data(), sk.data());
    }

    // The Base64 text of the public-key file, as the program's configuration holds it.
    std::string public_text() const {
        // Base64 is applied twice: to the 2 + 8 + 32 = 42 bytes of the key line, then to the whole
        // two-line file.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        return base64("untrusted comment: test key\n" + base64(raw) + "\n");
    }

    // The Base64 text of a signature file for `data`.
    std::string sign(std::string_view data, const std::string& trusted,
                     std::string_view algorithm = "ED") const {
        // What gets signed is the 64-byte BLAKE2b digest, whatever `algorithm` says. That argument
        // changes only the two letters in front, so a test can mislabel a signature that is
        // otherwise right.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        std::array<unsigned char, crypto_sign_BYTES> sig;
        crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
        std::string raw(algorithm);
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());
        // The second signature covers the first one's 64 bytes followed by the comment's text,
        // without its "trusted comment: " label. A changed comment therefore no longer matches,
        // even when the data does.
        std::string global_in(reinterpret_cast<const char*>(sig.data()), sig.size());
        global_in += trusted;
        std::array<unsigned char, crypto_sign_BYTES> global;
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_in.data()),
                             global_in.size(), sk.data());
        const std::string global_text(reinterpret_cast<const char*>(global.data()), global.size());
        return base64("untrusted comment: signature from test key\n" + base64(raw) +
                      "\ntrusted comment: " + trusted + "\n" + base64(global_text) + "\n");
    }
};

// The defaults describe a plain file with mode 0644, so a test names only what differs. When
// `hard` is set, `content` isn't written.
struct TarEntry {
    std::string path;
    std::string content;      // a file's bytes
    unsigned type = AE_IFREG; // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR
    unsigned mode = 0644;
    std::string link; // a symbolic link's target
    std::string hard; // for a hard link: the other name
};

// Paths and link targets go in exactly as given, including ones that climb out of the folder. The
// compressed package must fit into the 4 MiB (1 << 22) buffer.
inline std::string tar_gz(const std::vector<TarEntry>& entries) {
    std::vector<char> buffer(1 << 22);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (!e.link.empty())
            archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hard.empty())
            archive_entry_set_hardlink(entry, e.hard.c_str());
        // A tar header states the length of the body that follows it, so entries without a body
        // must say 0.
        archive_entry_set_size(
            entry, e.type == AE_IFREG && e.hard.empty() ? static_cast<la_int64_t>(e.content.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && e.hard.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and of the gzip stream, so `used` is final only after
    // it.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// Replaces a file that exists; the folder must already be there.
inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, not as an error.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

// The install list of a prefix, as `cmake --install` writes it: each of `paths` (below `root`)
// with its SHA-256 and size.
inline void write_install_list(const std::filesystem::path& root, const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& path : paths) {
        // Size and digest both come from this one read, so a file changed later no longer matches
        // its line.
        const std::string bytes = read_file(root / path);
        list += sha256_hex(bytes) + " " + std::to_string(bytes.size()) + " " + path + "\n";
    }
    std::filesystem::create_directories(root / "share/vexlo");
    write_file(root / "share/vexlo/installed-files", list);
}

// The server of https_server.py, serving the files of `folder` ("files" is made inside `dir`).
class HttpsServer {
  public:
    // Each step that fails returns early with the port still 0, which ready() reports.
    explicit HttpsServer(const std::filesystem::path& dir) : m_dir(dir) {
        std::filesystem::create_directories(files());
        // The address is an IP, so the certificate names it as an IP alternative name; -nodes
        // leaves the key without a passphrase to ask for.
        const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                      "-nodes -days 1 -subj /CN=127.0.0.1 "
                                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                      (dir / "key.pem").string() + "' -out '" + ca_file() + "' 2>/dev/null";
        if (std::system(make_cert.c_str()) != 0)
            return;
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, through which it tells its port.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = VEXLO_SOURCE_DIR "/tests/platform/update/https_server.py";
        const std::string key = (dir / "key.pem").string(), cert = ca_file(), folder = files().string();
        const char* argv[] = {"python3", script.c_str(), cert.c_str(), key.c_str(), folder.c_str(), nullptr};
        if (posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Blocks until the script prints its first line. The parent has closed its own writing
        // end, so a child that dies early ends the loop instead of hanging it.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        m_port = line.empty() ? 0 : std::stoi(line);
    }
    ~HttpsServer() {
        // kill with -1 would signal every process the user may signal, so a server that never
        // started is skipped. Waiting for the child leaves no zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_port > 0; }
    // `path` brings its own leading slash, as in "/files/m.json".
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string ca_file() const { return (m_dir / "ca.pem").string(); }
    std::filesystem::path files() const { return m_dir / "files"; }
    void put(const std::string& name, std::string_view bytes) const { write_file(files() / name, bytes); }

  private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace vexlo::test

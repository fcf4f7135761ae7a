// The updater against what an update server may send: signatures made at test time with a key
// made at test time, manifests, hostile packages, and a local HTTPS server.
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

#include "platform/update/manifest.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/unpack.hpp"
#include "platform/update/update_fixture.hpp"
#include "platform/update/updater.hpp"
#include "scratch.hpp"

using namespace vexlo::platform::update;
using vexlo::test::SigningKey;
using vexlo::test::TarEntry;
namespace fs = std::filesystem;

namespace {

// A signature text with one Base64 line of the file replaced.
std::string with_line(const std::string& signature_text, int line, const std::string& replacement) {
    std::string file;
    // Decoded bytes are fewer than their Base64 characters, so a buffer of the encoded length is
    // enough.
    std::vector<unsigned char> raw(signature_text.size());
    size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), signature_text.data(), signature_text.size(), nullptr, &length,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    file.assign(reinterpret_cast<char*>(raw.data()), length);
    std::vector<std::string> lines;
    // Relies on every line ending in a newline, as sign writes them: after the last one `at`
    // equals the file's size and the loop ends.
    for (size_t at = 0; at < file.size();) {
        const auto end = file.find('\n', at);
        lines.push_back(file.substr(at, end - at));
        at = end + 1;
    }
    lines[line] = replacement;
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return vexlo::test::base64(out);
}

} // namespace

// Each row changes one part of a signature that verifies, so the error it expects belongs to that
// part alone. The first row, with nothing changed, shows that the others fail for their change and
// not for the way the fixture signs.
TEST(Minisign, AcceptsOnlyAPrehashedSignatureByTheKeyOverTheDataAndItsComment) {
    const SigningKey key, other;
    const std::string data = "package bytes";
    // The trusted comment holds fields separated by a tab; verify hands back the whole comment, so
    // the first row expects both fields.
    const std::string good = key.sign(data, "timestamp:1\tversion:0.3.0");
    struct Case {
        const char* name;
        std::string pubkey, signature, data;
        std::string expected; // the trusted comment, or the error
        bool ok;
    } cases[] = {
        {"good", key.public_text(), good, data, "timestamp:1\tversion:0.3.0", true},
        {"other data", key.public_text(), good, data + "!", "The signature verification failed", false},
        {"another key", key.public_text(), other.sign(data, "version:0.3.0"), data,
         "The signature was created with a different key than the one provided", false},
        {"trusted comment changed", key.public_text(), with_line(good, 2, "trusted comment: version:9.9.9"),
         data, "The signature verification failed", false},
        {"not prehashed", key.public_text(), key.sign(data, "version:0.3.0", "Ed"), data,
         "This signature algorithm is not supported by this implementation", false},
        {"unknown algorithm", key.public_text(), key.sign(data, "version:0.3.0", "XY"), data,
         "Unexpected signature algorithm", false},
        {"signature line cut", key.public_text(), with_line(good, 1, "RUQ="), data,
         "Invalid encoding in minisign data", false},
        {"not Base64", key.public_text(), "this is not base64!", data,
         "The signature could not be decoded; it must be the contents of the signature file.", false},
        {"bad key", "AAAA", good, data, "Invalid encoding in minisign data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = verify(c.pubkey, c.signature, c.data);
        // Stops at a wrong outcome, because the next line reads the value or the error according
        // to `c.ok`, not according to what `got` holds.
        ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error());
        EXPECT_EQ(c.ok ? *got : got.error(), c.expected);
    }
}

// read_manifest takes two shapes, package fields under `platforms` or directly at the top, and the
// rows cover both. Failures are compared by their start, since some messages go on with detail.
TEST(Manifest, ReadsTheReleaseOrSaysWhatIsWrong) {
    // `body` is a std::string so that the row with a NUL keeps what comes after it: a C string
    // would end there, and the second manifest would never reach the reader. The two long rows are
    // built by repetition: 100,000 open and as many closing brackets, and a second's fraction of
    // 200,000 digits, which must still be read as a date.
    struct Case {
        const char* name;
        std::string body;
        std::string expected; // the version, or the error's start
        bool ok;
    } cases[] = {
        {"platforms",
         R"({"version":"0.3.0","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
         "0.3.0", true},
        {"name for version", R"({"name":"0.4.0","url":"u","signature":"s"})", "0.4.0", true},
        {"offset date",
         R"({"version":"0.3.0","pub_date":"2026-12-01T10:00:00.5+01:00","url":"u","signature":"s"})", "0.3.0",
         true},
        {"no version", R"({"url":"u","signature":"s"})", "missing field `version`", false},
        {"not a version", R"({"version":"three","url":"u","signature":"s"})", "invalid value for `version`",
         false},
        {"bad date", R"({"version":"0.3.0","pub_date":"yesterday","url":"u","signature":"s"})",
         "invalid value for `pub_date`: ", false},
        {"no url", R"({"version":"0.3.0","signature":"s"})",
         "the `url` field was not set on the updater response", false},
        {"no signature", R"({"version":"0.3.0","url":"u"})",
         "the `signature` field was not set on the updater response", false},
        {"not JSON", "<html>", "the release JSON can't be read: it isn't valid JSON at byte 1", false},
        // Read before any signature: nothing in it may be printed or walked by recursion.
        {"nested far down", R"({"version":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         "the release JSON can't be read: it nests deeper than 16 levels", false},
        {"a manifest behind a NUL", std::string(R"({"version":"three"})") + '\0' + R"({"version":"0.3.0"})",
         "the release JSON can't be read: it holds a NUL byte", false},
        {"a date to 200,000 places",
         R"({"version":"0.3.0","pub_date":"2026-12-01T10:00:00.)" + std::string(200'000, '1') +
             R"(Z","url":"u","signature":"s"})",
         "0.3.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_manifest(c.body);
        ASSERT_EQ(got.has_value(), c.ok) << (got ? got->version : got.error());
        // The limit of 200 bytes keeps a message from carrying the body along: with the nested
        // row, an error that quoted its input would be over 200,000 characters long.
        if (c.ok)
            EXPECT_EQ(got->version, c.expected);
        else
            EXPECT_TRUE(got.error().starts_with(c.expected) && got.error().size() < 200) << got.error();
    }
}

// Follows a release from its version to the package chosen for this machine: which versions count
// as newer, how the address to ask is filled in, and which of the manifest's platforms is taken.
TEST(Manifest, OffersOnlyGreaterVersionsForThisPlatform) {
    // Parts compare as numbers, so 0.10.0 is above 0.2.11 though it sorts below it as text. A
    // pre-release is below its own release (0.2.11-rc.1) but above an earlier one (0.3.0-beta.2).
    // "1.0" has only two parts, so it isn't a version and is never offered, however large it
    // looks.
    const std::pair<const char*, bool> offered[] = {
        {"0.2.12", true},       {"0.2.11", false},      {"0.2.9", false}, {"0.10.0", true},
        {"0.3.0-beta.2", true}, {"0.2.11-rc.1", false}, {"1.0", false}};
    for (const auto& [version, newer] : offered)
        EXPECT_EQ(is_newer(version, "0.2.11"), newer) << version;
    // The order among pre-releases: the release comes after all of them, rc.11 after rc.2 because
    // 11 and 2 compare as numbers, and a word such as "rc" after a bare number such as 11.
    EXPECT_TRUE(is_newer("1.0.0", "1.0.0-rc.11"));
    EXPECT_TRUE(is_newer("1.0.0-rc.11", "1.0.0-rc.2"));
    EXPECT_TRUE(is_newer("1.0.0-rc.1", "1.0.0-11"));

    // Placeholders are filled whether their braces are plain or percent-encoded, as %7B%7B and
    // %7D%7D are here. With no package kind given, the bundle type becomes "unknown" and the
    // placeholder doesn't stay in the address.
    EXPECT_EQ(fill_endpoint("https://h/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?k={{bundle_type}}",
                            "0.2.11", "x86_64", std::nullopt),
              "https://h/linux/x86_64/0.2.11?k=unknown");

    // Holds a general entry and one for a package kind for the same machine, with different
    // addresses, so the address picked tells which key was matched.
    auto manifest =
        read_manifest(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"plain","signature":"s"},
        "linux-x86_64-tar":{"url":"kind","signature":"s"},"windows-x86_64":{"url":"w","signature":"s"}}})");
    ASSERT_TRUE(manifest);
    // With the kind "tar" the more exact key linux-x86_64-tar wins over linux-x86_64, though both
    // are present; without a kind only the general one is looked for.
    EXPECT_EQ(pick_package(*manifest, platform_keys("x86_64", "tar"))->url, "kind");
    EXPECT_EQ(pick_package(*manifest, platform_keys("x86_64", std::nullopt))->url, "plain");
    // One key tried gives a message naming that platform, while two give the list in the order
    // they were tried, the one with the kind first.
    EXPECT_EQ(pick_package(*manifest, platform_keys("aarch64", std::nullopt)).error(),
              "the platform `linux-aarch64` was not found in the response `platforms` object");
    EXPECT_EQ(pick_package(*manifest, platform_keys("aarch64", "deb")).error(),
              "None of the fallback platforms `[\"linux-aarch64-deb\", \"linux-aarch64\"]` were found in the "
              "response `platforms` object");
}

// Every package here also holds a good program as its first entry. If entries were checked one by
// one while being written, that program would already be in the folder when the bad one turned up;
// the empty folder shows that the whole package is checked first.
TEST(Package, RefusesEntriesThatLeaveItsFolderBeforeWritingAnything) {
    const TarEntry program{.path = "vexlo", .content = "#!/bin/sh\n", .mode = 0755};
    const std::string outside = "The update package holds a file outside its folder.";
    const std::string link_outside = "The update package holds a link that leads outside its folder.";
    // The links need working out by where they lead. From lib/up, "../.." goes to the package's
    // folder and then one above it. With "here" linked to ".", the link here/up lies in the
    // package's folder itself, so its ".." leads out, although by its text alone it would stay
    // inside. "here/../evil" is refused too, though its text shortens to "evil".
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string expected;
    } cases[] = {
        {"absolute path", {program, {.path = "/tmp/evil", .content = "x"}}, outside},
        {"climbs out", {program, {.path = "../evil", .content = "x"}}, outside},
        {"climbs out later", {program, {.path = "lib/../../evil", .content = "x"}}, outside},
        {"absolute link", {program, {.path = "lib", .type = AE_IFLNK, .link = "/etc"}}, link_outside},
        {"link climbs out", {program, {.path = "lib/up", .type = AE_IFLNK, .link = "../.."}}, link_outside},
        {"through its own link",
         {program,
          {.path = "here", .type = AE_IFLNK, .link = "."},
          {.path = "here/up", .type = AE_IFLNK, .link = ".."}},
         link_outside},
        {"file through a link",
         {program, {.path = "here", .type = AE_IFLNK, .link = "."}, {.path = "here/../evil", .content = "x"}},
         outside},
        {"hard link out", {program, {.path = "copy", .hard = "../../etc/passwd"}}, link_outside},
        {"device", {program, {.path = "dev", .type = AE_IFCHR}}, "The update package holds a special file."},
    };
    // One folder serves all the cases, which works only because each of them must leave it empty.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-unpack");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string package = vexlo::test::tar_gz(c.entries);
        // The check alone and the unpacking must refuse with the same sentence, so neither lets
        // through what the other stops.
        EXPECT_EQ(check_package(package).error(), c.expected);
        EXPECT_EQ(unpack_package(package, dir).error(), c.expected);
        EXPECT_TRUE(fs::is_empty(dir));
    }
    // For bytes that are no archive, the caller gets a plain sentence and the reason goes to
    // standard error, which is captured to check that it isn't lost.
    testing::internal::CaptureStderr();
    auto unreadable = check_package("not a package");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "The update package isn't a readable .tar.gz file.");
    EXPECT_NE(log.find("update: the package can't be read: "), std::string::npos) << log;
    fs::remove_all(dir);
}

// The counterpart of the refusals: links and names that stay inside must unpack, or a check that
// refused everything would pass the test before this one.
TEST(Package, UnpacksFilesFoldersAndLinksInsideWithTheirPermissions) {
    const fs::path dir = vexlo::test::scratch_dir("vexlo-unpack-good");
    // Names start with "./", while the hard link's target is written without it and must still
    // find the same file. lib/up climbs one level, from lib to the package's folder, which is as
    // far as a link there may go.
    const std::string package = vexlo::test::tar_gz({
        {.path = "./", .type = AE_IFDIR, .mode = 0755},
        {.path = "./vexlo", .content = "#!/bin/sh\n", .mode = 04755},
        {.path = "./lib", .type = AE_IFDIR, .mode = 0755},
        {.path = "./lib/data.txt", .content = "data", .mode = 0600},
        {.path = "./lib/again.txt", .hard = "lib/data.txt"},
        {.path = "./current", .type = AE_IFLNK, .link = "lib/data.txt"},
        {.path = "./lib/up", .type = AE_IFLNK, .link = "../vexlo"},
    });
    ASSERT_TRUE(unpack_package(package, dir));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "vexlo").c_str(), &st), 0);
    // The mask 07777 takes in the set-user-id, set-group-id and sticky bits besides the nine
    // permissions, so 04755 must come out as exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-user-id bit";
    EXPECT_EQ(fs::read_symlink(dir / "current"), "lib/data.txt");
    // equivalent follows the link, so this checks that it leads to the unpacked program and not
    // merely that a link is there.
    EXPECT_TRUE(fs::equivalent(dir / "lib/up", dir / "vexlo"));
    // Two names for one file: a copy under the second name would have the right bytes but a count
    // of 1.
    EXPECT_EQ(fs::hard_link_count(dir / "lib/data.txt"), 2u);
    std::ifstream in(dir / "lib/again.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
    fs::remove_all(dir);
}

// Runs the check and then the download for each row against one server, and compares three things:
// the sentence returned, the detail logged, and, where nothing should fail, the very bytes of the
// package.
TEST(Updater, ChecksAndDownloadsOnlyWhatTheKeySignedForThatVersionOverHttps) {
    const fs::path dir = vexlo::test::scratch_dir("vexlo-updater");
    vexlo::test::HttpsServer server(dir);
    ASSERT_TRUE(server.ready());
    const SigningKey key, other;
    const std::string package =
        vexlo::test::tar_gz({{.path = "vexlo", .content = "#!/bin/sh\n", .mode = 0755}});
    // Random bytes hardly compress, so the package stays near 1,500,000 bytes and above the limit
    // of 1 << 20 = 1,048,576 set below. As many zeros would shrink to a few kilobytes and pass.
    std::string random(1'500'000, '\0');
    randombytes_buf(random.data(), random.size());
    const std::string big = vexlo::test::tar_gz({{.path = "vexlo", .content = random, .mode = 0755}});
    // Its row signs it with the right key for the right version, so only the check of its entries
    // can refuse it.
    const std::string hostile = vexlo::test::tar_gz({{.path = "../vexlo", .content = "x"}});
    server.put("good.tar.gz", package);
    server.put("big.tar.gz", big);
    server.put("hostile.tar.gz", hostile);
    // Only the linux-x86_64 platform is written, so the offers expected below need the tests to
    // run on such a machine.
    auto manifest = [&](const std::string& version, const std::string& url, const std::string& signature) {
        return nlohmann::json{{"version", version},
                              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
            .dump();
    };
    // The version stands in the signed comment and is compared with the one the manifest
    // announces. In the "roll-back" row the same package is signed by the same key for 0.2.5 but
    // announced as 0.3.0: the signature itself holds, and the download must still refuse it.
    const std::string good_sig = key.sign(package, "timestamp:1\tversion:0.3.0");
    const std::string good_url = server.url("/files/good.tar.gz");
    // Plain HTTP on port 1. Its row expects the sentence about a secure protocol and not one about
    // the connection, so the address must be refused before anything is asked of it.
    const std::string plain_url = "http://127.0.0.1:1/files/good.tar.gz";
    const std::string unsigned_said = "The update isn't signed as Vexlo's updates are, so it wasn't used.";
    // `found` tells the two stages apart: a row whose check fails or offers nothing has it false,
    // while one whose download fails has it true, as the release was offered first. Only the
    // "slow" row shortens the time limit, to one second instead of 20.
    struct Case {
        const char* name;
        std::string endpoint; // a path on the server, or a whole address
        std::string manifest; // served as the endpoint's file when not empty
        std::string expected; // the sentence of the check's or the download's failure; empty: none
        std::string logged;   // the start of the detail the log keeps for it
        bool found = true;    // the check offers a release
        std::chrono::milliseconds package_limit{20'000};
    } cases[] = {
        {"no update", "/status/204", "", "", "", false},
        {"same version", "/files/m.json", manifest("0.2.11", good_url, good_sig), "", "", false},
        {"older version", "/files/m.json", manifest("0.2.1", good_url, good_sig), "", "", false},
        {"no server", "https://127.0.0.1:1/latest.json", "",
         "Couldn't reach the update server. Check your internet connection.",
         "update: https://127.0.0.1:1/latest.json: Failed to connect to 127.0.0.1 port 1", false},
        {"server error", "/status/500", "",
         "The update server isn't answering as it should. Try again later.",
         "update: Could not fetch a valid release JSON from the remote: 500", false},
        {"nested far down", "/files/m.json",
         R"({"version":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         "The update server's answer isn't one Vexlo can read. Try again later.",
         "update: the release JSON can't be read: it nests deeper than 16 levels", false},
        {"newer and good", "/files/m.json", manifest("0.3.0", good_url, good_sig), "", ""},
        {"through an HTTPS redirect", "/redirect/m.json",
         manifest("0.3.0", server.url("/redirect/good.tar.gz"), good_sig), "", ""},
        {"bad signature", "/files/m.json", manifest("0.3.0", good_url, key.sign("other", "version:0.3.0")),
         unsigned_said, "update: The signature verification failed"},
        {"another key", "/files/m.json", manifest("0.3.0", good_url, other.sign(package, "version:0.3.0")),
         unsigned_said, "update: The signature was created with a different key than the one provided"},
        {"roll-back", "/files/m.json", manifest("0.3.0", good_url, key.sign(package, "version:0.2.5")),
         unsigned_said,
         "update: The update was signed for version 0.2.5 but the update endpoint announced version 0.3.0. "
         "The "
         "endpoint response may have been tampered with to force installing a different release."},
        {"no signed version", "/files/m.json", manifest("0.3.0", good_url, key.sign(package, "timestamp:1")),
         unsigned_said, "update: The update's signature doesn't say which version it was made for."},
        {"HTTP endpoint", "http://127.0.0.1:1/latest.json", "",
         "The configured updater endpoint must use a secure protocol like `https`.", "", false},
        {"HTTP package", "/files/m.json", manifest("0.3.0", plain_url, good_sig),
         "The update's package address must use a secure protocol like `https`.", ""},
        {"redirect to HTTP", "/files/m.json",
         manifest("0.3.0", server.url("/redirect-http/good.tar.gz"), good_sig),
         "The update server sent Vexlo to an address that isn't HTTPS.", ""},
        {"oversize", "/files/m.json",
         manifest("0.3.0", server.url("/files/big.tar.gz"), key.sign(big, "version:0.3.0")),
         "The update package is larger than 1 MB.", ""},
        {"slow", "/files/m.json", manifest("0.3.0", server.url("/slow/good.tar.gz"), good_sig),
         "The update server took too long to answer. Try again later.", "Operation timed out after", true,
         std::chrono::milliseconds(1000)},
        {"missing package", "/files/m.json", manifest("0.3.0", server.url("/files/gone.tar.gz"), good_sig),
         "Couldn't download the update. Try again later.",
         "update: Download request failed with status: 404 Not Found"},
        {"hostile package", "/files/m.json",
         manifest("0.3.0", server.url("/files/hostile.tar.gz"), key.sign(hostile, "version:0.3.0")),
         "The update package holds a file outside its folder.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each manifest replaces the last one under the same name. Rows without one ask for other
        // addresses, so what an earlier row left there doesn't reach them.
        if (!c.manifest.empty())
            server.put("m.json", c.manifest);
        // The configured endpoint can't be resolved, as .invalid is a reserved name, so rows pass
        // only if the endpoint given to build takes its place.
        Config config{.endpoint = "https://nowhere.invalid/latest.json",
                      .pubkey = key.public_text(),
                      .version = "0.2.11",
                      .ca_file = server.ca_file(),
                      .max_package_bytes = 1 << 20,
                      .package_limit = c.package_limit};
        const std::string endpoint = c.endpoint.starts_with("/") ? server.url(c.endpoint) : c.endpoint;
        std::string error;
        std::optional<std::string> bytes;
        // Captured from here on, because the detail may be logged by the check or by the download.
        testing::internal::CaptureStderr();
        auto updater = Updater::build(config, endpoint);
        // An updater that couldn't be built is turned into a failed check, so an endpoint refused
        // at either point ends up in the same `error`.
        auto release = updater ? updater->check()
                               : vexlo::Result<std::optional<ReleaseInfo>>(vexlo::fail(updater.error()));
        // Three outcomes: the check failed, it offers a release, or it succeeded with nothing to
        // offer. A failed check passes by both tests of `found`, and its row is judged by its
        // sentence and log.
        if (!release)
            error = release.error();
        else if (*release) {
            EXPECT_TRUE(c.found);
            EXPECT_EQ((*release)->version, "0.3.0");
            // The release goes back as the check returned it, so the address and the signature
            // used are those of the manifest served for this row.
            auto got = updater->download(**release);
            if (got)
                bytes = *got;
            else
                error = got.error();
        } else {
            EXPECT_FALSE(c.found);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.expected);
        // The library's or the server's own words are kept in the log, never shown.
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // `bytes` is filled only by a download that succeeded, and an optional without a value
        // never equals the package, so a row can't pass without having downloaded.
        if (c.found && c.expected.empty()) {
            EXPECT_EQ(bytes, package);
        }
    }
    fs::remove_all(dir);
}

// The install step a user runs, then an update over it from a signed package: the program and
// every listed file still as installed are replaced, the user's own file beside the program and
// a listed file they changed stay, and the list names the new files. Then the uninstall.
TEST(Updater, UpdatesAPrefixThatCmakeInstallMadeAndKeepsTheUsersFiles) {
    // Works on the project's own build folder, so the program must be built before the test runs.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-install");
    const fs::path root = dir / "prefix";
    const std::string install =
        "cmake --install '" VEXLO_BINARY_DIR "' --prefix '" + root.string() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string icon = "share/icons/hicolor/scalable/apps/app.vexlo.screenrecorder.svg";
    const std::string menu = "share/applications/app.vexlo.screenrecorder.desktop";
    const std::string list = vexlo::test::read_file(root / "share/vexlo/installed-files");
    // A line is the digest, the size and the path, parted by single blanks. These digests are
    // computed afresh from the installed files, so this also checks that the install step writes
    // the format the fixture's write_install_list imitates.
    for (const std::string& path : {std::string("bin/vexlo"), icon, menu}) {
        const std::string bytes = vexlo::test::read_file(root / path);
        EXPECT_NE(list.find(vexlo::test::sha256_hex(bytes) + " " + std::to_string(bytes.size()) + " " + path +
                            "\n"),
                  std::string::npos)
            << path << " in\n"
            << list;
    }
    // The entry must hold the whole path below this prefix: a bare program name would start
    // whichever copy is found first on the search path.
    EXPECT_NE(vexlo::test::read_file(root / menu).find("Exec=\"" + (root / "bin/vexlo").string() + "\"\n"),
              std::string::npos);
    // The length is given because the text holds a NUL: 5 letters, the NUL, 3 letters and the
    // newline make 10. Without it the string would end after "their".
    const std::string theirs = std::string("their\0own\n", 10);
    // Two kinds of the user's files: one that the list never named, and a listed one whose bytes
    // no longer match its digest.
    vexlo::test::write_file(root / "bin/their-tool", theirs);
    vexlo::test::write_file(root / icon, "<svg>their icon</svg>");

    const SigningKey key;
    // Covers a file to replace, one that must be kept and one that is new. The menu entry is left
    // out, to see what becomes of a listed file that the package lacks.
    const std::string package = vexlo::test::tar_gz({
        {.path = "bin/vexlo", .content = "#!/bin/sh\n# 0.3.0\n", .mode = 0755},
        {.path = icon, .content = "<svg>0.3.0</svg>"},
        {.path = "share/vexlo/notes.txt", .content = "new in 0.3.0"},
    });
    // The prefix isn't configured anywhere; it follows from the program's path, as the folder
    // above bin.
    auto updater = Updater::build({.endpoint = "https://nowhere.invalid/m.json",
                                   .pubkey = key.public_text(),
                                   .version = "0.2.11",
                                   .program = root / "bin/vexlo"},
                                  std::nullopt);
    ASSERT_TRUE(can_replace(root / "bin/vexlo"));
    // install takes the bytes directly, so the address "u" is never used. The signature comes
    // along for them and names the version 0.3.0 being installed.
    auto installed = updater->install({"0.3.0", "u", key.sign(package, "version:0.3.0")}, package);
    ASSERT_TRUE(installed) << installed.error();
    // The changed icon is reported as kept; the tool isn't, as it is no part of the install.
    EXPECT_EQ(installed->kept, std::vector<fs::path>{root / icon});
    EXPECT_EQ(vexlo::test::read_file(root / "bin/vexlo"), "#!/bin/sh\n# 0.3.0\n");
    EXPECT_EQ(vexlo::test::read_file(root / "share/vexlo/notes.txt"), "new in 0.3.0");
    EXPECT_EQ(vexlo::test::read_file(root / "bin/their-tool"), theirs);
    EXPECT_EQ(vexlo::test::read_file(root / icon), "<svg>their icon</svg>");
    EXPECT_TRUE(fs::exists(root / menu)) << "a file the package doesn't hold stays";
    const std::string relisted = vexlo::test::read_file(root / "share/vexlo/installed-files");
    // The size is 18: 10 bytes for the first line with its newline and 8 for the second.
    EXPECT_NE(relisted.find(vexlo::test::sha256_hex("#!/bin/sh\n# 0.3.0\n") + " 18 bin/vexlo\n"),
              std::string::npos)
        << relisted;
    // 16 is the length of the package's icon; the user's has 21. Were the user's digest listed
    // instead, their icon would count as untouched at the next update and be overwritten.
    EXPECT_NE(relisted.find(vexlo::test::sha256_hex("<svg>0.3.0</svg>") + " 16 " + icon + "\n"),
              std::string::npos)
        << "the changed icon is listed as the package has it, so it stays the user's next time too";
    EXPECT_EQ(relisted.find("their-tool"), std::string::npos);
    // The working folder that an install makes inside the prefix must be gone after it has
    // succeeded.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vexlo-update")) << entry.path();

    const std::string uninstall = "bash '" VEXLO_SOURCE_DIR "/scripts/uninstall' '" + root.string() +
                                  "' > '" + (dir / "out.txt").string() + "'";
    ASSERT_EQ(std::system(uninstall.c_str()), 0);
    // Compares the whole output, so a message about another file, such as the user's tool, would
    // fail here as well.
    EXPECT_EQ(vexlo::test::read_file(dir / "out.txt"),
              "Kept " + (root / icon).string() +
                  ": it was changed after Vexlo installed it.\nVexlo is "
                  "removed from " +
                  root.string() + ".\n");
    // The menu entry wasn't in the package, so it can go only if the update carried its line over
    // into the new list. share/vexlo must go as a folder, with the list and the notes that the
    // update added.
    for (const std::string& gone : {std::string("bin/vexlo"), std::string("share/vexlo"), menu})
        EXPECT_FALSE(fs::exists(root / gone)) << gone;
    EXPECT_EQ(vexlo::test::read_file(root / "bin/their-tool"), theirs);
    fs::remove_all(dir);
}

// The menu entry starts the program from a prefix whose name holds what the desktop-entry rules
// give a meaning to: a blank, a field code's "%", and what a quoted argument escapes.
TEST(Install, TheMenuEntryNamesTheProgramEscapedForAnyPrefix) {
    // The folder name is used in two ways, in a shell command and in the menu entry, and each has
    // its own escaping.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-entry");
    // Inside the single quotes of the commands below, the shell leaves the dollar sign, the
    // backquotes and the double quotes alone, so cmake gets the name as written here. A single
    // quote in it would end the quoting.
    const fs::path root = dir / "my apps %u $HOME \"q\" `x`";
    const std::string install =
        "cmake --install '" VEXLO_BINARY_DIR "' --prefix '" + root.string() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const fs::path entry = root / "share/applications/app.vexlo.screenrecorder.desktop";
    const std::string text = vexlo::test::read_file(entry);
    // After C++'s own escapes the file holds %% for the percent sign and two backslashes before
    // each $, double quote and backquote. One reading of the entry's value halves the backslashes,
    // and the remaining one escapes the character within the quoted argument. `dir` is expected as
    // it is, so it must hold none of these characters.
    EXPECT_NE(text.find("\nExec=\"" + dir.string() +
                        "/my apps %%u \\\\$HOME \\\\\"q\\\\\" \\\\`x\\\\`/bin/vexlo\"\n"),
              std::string::npos)
        << text;
    // Both the status and the output are checked, so a remark that the validator prints while
    // still succeeding fails the test too.
    const std::string validate =
        "desktop-file-validate '" + entry.string() + "' > '" + (dir / "out.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << vexlo::test::read_file(dir / "out.txt");
    EXPECT_EQ(vexlo::test::read_file(dir / "out.txt"), "");
    fs::remove_all(dir);
}

// Only a prefix the install step made, that this user may write, is updated; elsewhere nothing
// is written. Nor is one whose program is the user's own: installing the rest would say a
// version is installed while the old program runs on.
TEST(Updater, RefusesAProgramNoInstallListsOrThatTheUserCantWriteOrChanged) {
    // For each row an old program is laid down, `prepare` turns the folder into one that must be
    // refused, and the install is tried with a package that is good in itself.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-refuse");
    // The expected sentence of the first row holds its folder's path, so the table needs the same
    // naming as the loop, and that row's name is written twice and must stay the same in both
    // places.
    const auto root_of = [&](std::string_view name) { return dir / name; };
    const SigningKey key;
    const std::string package = vexlo::test::tar_gz({{.path = "bin/vexlo", .content = "new", .mode = 0755},
                                                     {.path = "share/app/notes.txt", .content = "new"}});
    // `replaceable` parts the quick question can_replace answers from what install finds: the
    // first two rows get a yes and are refused only once the install looks at the program's bytes
    // and at where the package's files go.
    struct Case {
        const char* name;
        std::string program; // below the case's folder
        std::function<void(const fs::path& root)> prepare;
        bool replaceable = false; // can_replace says yes; the install itself refuses
        std::string said = {};    // empty: that it can't replace the folder
    } cases[] = {
        {"the program the user's own", "bin/vexlo",
         [](const fs::path& root) {
             // The order matters: the list is written while the program is still "old", so the new
             // bytes no longer match it. The other way round the user's build would be listed as
             // installed.
             vexlo::test::write_install_list(root, {"bin/vexlo"});
             vexlo::test::write_file(root / "bin/vexlo", "their build");
         },
         true,
         (root_of("the program the user's own") / "bin/vexlo").string() +
             " isn't the program Vexlo installed, so nothing was replaced; install your own build again with "
             "scripts/install to take updates."},
        // Also for the superuser, who may write anywhere: a folder marked read-only is one the
        // package manager looks after, wherever the package puts a file.
        {"a folder of the package marked read-only", "bin/vexlo",
         [](const fs::path& root) {
             // The package puts notes.txt into share/app, so the folder that can't be written
             // isn't the program's own, and the refusal must come before bin/vexlo is replaced.
             vexlo::test::write_install_list(root, {"bin/vexlo"});
             fs::create_directories(root / "share/app");
             fs::permissions(root / "share/app", fs::perms::owner_read | fs::perms::owner_exec);
         },
         true},
        {"no list", "bin/vexlo", [](const fs::path&) {}},
        {"a list without the program", "bin/vexlo",
         [](const fs::path& root) { vexlo::test::write_install_list(root, {}); }},
        {"not in a bin folder", "app/vexlo",
         [](const fs::path& root) { vexlo::test::write_install_list(root, {"app/vexlo"}); }},
        {"a bin folder it can't write", "bin/vexlo",
         [](const fs::path& root) {
             // The folder can still be read and entered, so the program can be compared
             // afterwards; only changing the names in it is barred.
             vexlo::test::write_install_list(root, {"bin/vexlo"});
             fs::permissions(root / "bin", fs::perms::owner_read | fs::perms::owner_exec);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = root_of(c.name);
        fs::create_directories((root / c.program).parent_path());
        // Written before `prepare` runs, since most rows list this file's digest or change it.
        vexlo::test::write_file(root / c.program, "old");
        c.prepare(root);
        auto updater = Updater::build({.endpoint = "https://h/m.json",
                                       .pubkey = key.public_text(),
                                       .version = "0.2.11",
                                       .program = root / c.program},
                                      std::nullopt);
        // Read back here, after `prepare`, because the first row's program is no longer "old".
        // Both texts are compared again after the refusal.
        const std::string program = vexlo::test::read_file(root / c.program);
        const std::string list = vexlo::test::read_file(root / "share/vexlo/installed-files");
        EXPECT_EQ(can_replace(root / c.program), c.replaceable);
        auto installed = updater->install({"0.3.0", "u", key.sign(package, "version:0.3.0")}, package);
        ASSERT_FALSE(installed);
        // The folder named is the one holding the program, not the prefix: app for the row that
        // isn't in a bin folder.
        EXPECT_EQ(installed.error(), c.said.empty() ? "Vexlo can't replace " +
                                                          (root / c.program).parent_path().string() +
                                                          ": update it the way you installed it."
                                                    : c.said);
        EXPECT_EQ(vexlo::test::read_file(root / c.program), program);
        EXPECT_EQ(vexlo::test::read_file(root / "share/vexlo/installed-files"), list);
        EXPECT_FALSE(fs::exists(root / "share/app/notes.txt"));
        // Makes the folders writable again, or remove_all could fail at the end. The error is
        // ignored because most rows have no share/app.
        std::error_code ec;
        fs::permissions(root / "bin", fs::perms::owner_all, ec);
        fs::permissions(root / "share/app", fs::perms::owner_all, ec);
        for (const auto& entry : fs::directory_iterator(root))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".vexlo-update"));
    }
    fs::remove_all(dir);
}

// A list can be shared or edited: a line naming a place outside the prefix, by an absolute path,
// by "..", or through a link that leads out, is neither written through by an update nor
// carried into its new list, nor removed by the uninstall. (The package's own places: below.)
TEST(Updater, NeitherTheUpdateNorTheUninstallReachOutsideThePrefix) {
    // Lists three files outside the prefix as if they had been installed, then runs an update and
    // an uninstall over that list.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-outside");
    const fs::path root = dir / "prefix", outside = dir / "outside";
    fs::create_directories(root / "bin");
    fs::create_directories(outside);
    // A relative target counts from the folder of the link, so this leads to `outside`, beside the
    // prefix.
    fs::create_symlink("../outside", root / "out");
    vexlo::test::write_file(root / "bin/vexlo", "old");
    vexlo::test::write_file(dir / "victim", "victim");
    vexlo::test::write_file(outside / "victim", "victim");
    // Three ways to reach a file outside: by climbing, by an absolute path, and through the link,
    // where the path itself looks like one inside.
    const std::vector<std::string> hostile = {"../victim", (dir / "victim").string(), "out/victim"};
    std::vector<std::string> listed = {"bin/vexlo"};
    listed.insert(listed.end(), hostile.begin(), hostile.end());
    // The digests of the hostile lines are right: joining an absolute path to `root` gives that
    // path alone, and the other two resolve to the real files. So they can't be skipped as changed
    // files, only for where they lead.
    vexlo::test::write_install_list(root, listed);

    const SigningKey key;
    const std::string package = vexlo::test::tar_gz({{.path = "bin/vexlo", .content = "new", .mode = 0755}});
    auto updater = Updater::build({.endpoint = "https://h/m.json",
                                   .pubkey = key.public_text(),
                                   .version = "0.2.11",
                                   .program = root / "bin/vexlo"},
                                  std::nullopt);
    testing::internal::CaptureStderr();
    auto installed = updater->install({"0.3.0", "u", key.sign(package, "version:0.3.0")}, package);
    const std::string log = testing::internal::GetCapturedStderr();
    // A bad line is refused by itself and doesn't stop the update: the program is still replaced.
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(vexlo::test::read_file(root / "bin/vexlo"), "new");
    EXPECT_EQ(vexlo::test::read_file(outside / "victim"), "victim");
    const std::string relisted = vexlo::test::read_file(root / "share/vexlo/installed-files");
    for (const auto& line : hostile) {
        SCOPED_TRACE(line);
        // The new list is written from the old one, so a line carried over would come up again at
        // each later update and at the uninstall.
        EXPECT_EQ(relisted.find(line), std::string::npos) << relisted;
        EXPECT_NE(log.find("update: refused the listed file " + line + ": it isn't a place inside " +
                           root.string()),
                  std::string::npos)
            << log;
    }

    // The uninstall, with the hostile lines listed again.
    vexlo::test::write_install_list(root, listed);
    // Listing again gives the program's line the digest of "new", so the uninstall sees it as
    // unchanged and removes it.
    const std::string uninstall = "bash '" VEXLO_SOURCE_DIR "/scripts/uninstall' '" + root.string() +
                                  "' > '" + (dir / "out.txt").string() + "'";
    // Refused lines don't make the uninstall fail; it goes on with the rest and names each of them
    // in its output.
    ASSERT_EQ(std::system(uninstall.c_str()), 0);
    const std::string said = vexlo::test::read_file(dir / "out.txt");
    for (const auto& line : hostile)
        EXPECT_NE(said.find("Refused " + line + ": it isn't a place inside " + root.string() + ".\n"),
                  std::string::npos)
            << said;
    // The first of these files is listed under two of the three names, so either one getting
    // through would show here.
    EXPECT_EQ(vexlo::test::read_file(dir / "victim"), "victim");
    EXPECT_EQ(vexlo::test::read_file(outside / "victim"), "victim");
    EXPECT_FALSE(fs::exists(root / "bin/vexlo"));
    fs::remove_all(dir);
}

// A package's file whose place in the prefix lies through a link (or below a file) is outside
// it, whether something is there or not: the install is refused whole and writes nothing.
TEST(Updater, RefusesAPackageWhosePlaceLiesThroughALinkOutOfThePrefix) {
    // Here the list is honest and the package itself, properly signed, names the place that leads
    // out.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-package-outside");
    const fs::path root = dir / "prefix", outside = dir / "outside";
    const SigningKey key;
    // A file that exists behind the link, one that doesn't, one whose folder is missing as well,
    // and a place below a plain file. Looking only at files that exist would catch the first and
    // miss the next two.
    for (const std::string place : {"out/victim", "out/new", "out/below/new", "bin/vexlo.d/x"}) {
        SCOPED_TRACE(place);
        // Everything is built anew for each place, so what one round wrote can't hide or cause a
        // failure in the next.
        fs::remove_all(dir);
        fs::create_directories(root / "bin");
        fs::create_directories(outside);
        fs::create_symlink("../outside", root / "out");
        vexlo::test::write_file(root / "bin/vexlo", "old");
        vexlo::test::write_file(root / "bin/vexlo.d", "a file, not a folder");
        vexlo::test::write_file(outside / "victim", "victim");
        vexlo::test::write_install_list(root, {"bin/vexlo"});
        const std::string package = vexlo::test::tar_gz(
            {{.path = "bin/vexlo", .content = "new", .mode = 0755}, {.path = place, .content = "replaced"}});
        auto updater = Updater::build({.endpoint = "https://h/m.json",
                                       .pubkey = key.public_text(),
                                       .version = "0.2.11",
                                       .program = root / "bin/vexlo"},
                                      std::nullopt);
        auto installed = updater->install({"0.3.0", "u", key.sign(package, "version:0.3.0")}, package);
        // The program's own entry is fine and comes first in the package, so finding it still
        // "old" below shows that the places are all checked before the first one is replaced.
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(),
                  "Vexlo can't replace " + (root / "bin").string() + ": update it the way you installed it.");
        EXPECT_EQ(vexlo::test::read_file(root / "bin/vexlo"), "old");
        EXPECT_EQ(vexlo::test::read_file(outside / "victim"), "victim");
        // `outside` held one file, so a count of 1 rules out a new file and also an empty folder
        // such as out/below.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1) << "nothing new outside";
        // The three are counted with hidden names included, so a working folder left behind would
        // make four.
        EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 3) << "bin, out, share: no folder left";
    }
    fs::remove_all(dir);
}

namespace {

// Swaps two names again and again until stopped: a folder of a prefix and a link beside it
// that leads out, as someone else who may write into the prefix could while an update or the
// uninstall runs. A short pause between swaps: renames without end slow every path lookup of
// the machine.
class Swapper {
  public:
    // Swapping starts at once, in a thread of its own, and both names must be on one file system
    // for a rename between them.
    Swapper(fs::path a, fs::path b)
        : m_a(std::move(a)), m_b(std::move(b)), m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  // The exchange is a single step, so neither name is ever missing: a lookup finds
                  // the folder or the link, never nothing. A swap that fails isn't counted.
                  if (::renameat2(AT_FDCWD, m_a.c_str(), AT_FDCWD, m_b.c_str(), RENAME_EXCHANGE) == 0)
                      m_swaps.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    // Stops, and leaves the folder at its own name; how many swaps there were.
    int stop() {
        // The thread has to be joined before looking at the names, or it could swap them once more
        // after the check.
        m_thread.request_stop();
        m_thread.join();
        // After an odd number of swaps the link stands at m_a. This last exchange puts the folder
        // back and isn't counted, so the result is the thread's swaps alone.
        if (fs::is_symlink(m_a))
            ::renameat2(AT_FDCWD, m_a.c_str(), AT_FDCWD, m_b.c_str(), RENAME_EXCHANGE);
        return m_swaps;
    }

  private:
    // Members are set up in this order, and the thread uses the ones above it, so it must stay
    // last. If a test leaves early without calling stop, the jthread's destructor asks it to end
    // and joins it.
    fs::path m_a, m_b;
    std::atomic<int> m_swaps{0};
    std::jthread m_thread;
};

} // namespace

// The folder holding 120 listed files is swapped again and again for a link to a folder outside
// the prefix holding the same files while an update and then the uninstall run over them: the
// files outside stay, every round, whatever becomes of the update.
TEST(Updater, NeitherTheUpdateNorTheUninstallFollowAFolderSwappedForALink) {
    // Which swap meets which step differs from run to run, so the test asserts only what must hold
    // every time, that the folder outside is intact, and never how the update ended.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-swapped");
    const fs::path root = dir / "prefix", victim = dir / "victim";
    // More files mean more lookups through share/many, and so more chances for a swap to fall
    // between two of them.
    constexpr int kFiles = 120;
    const auto name = [](int i) { return fmt::format("f{:04}", i); };
    std::vector<TarEntry> entries{{.path = "bin/vexlo", .content = "new", .mode = 0755}};
    for (int i = 0; i < kFiles; ++i)
        entries.push_back({.path = "share/many/" + name(i), .content = "new " + name(i)});
    const std::string package = vexlo::test::tar_gz(entries);
    const SigningKey key;
    // Each round starts from a new prefix, as the update and the uninstall of the round before may
    // have left any mix of old, new and missing files.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(dir);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share/many");
        fs::create_directories(victim);
        vexlo::test::write_file(root / "bin/vexlo", "old");
        std::vector<std::string> listed{"bin/vexlo"};
        for (int i = 0; i < kFiles; ++i) {
            // The same bytes go to both places, so a file reached through the link matches its
            // listed digest. Comparing contents can't protect the files outside; only refusing to
            // go through the link can.
            vexlo::test::write_file(root / "share/many" / name(i), "old " + name(i));
            vexlo::test::write_file(victim / name(i), "old " + name(i));
            listed.push_back("share/many/" + name(i));
        }
        // Listed before any swapping starts, while share/many is surely the real folder.
        vexlo::test::write_install_list(root, listed);
        fs::create_symlink(victim, root / "share/link");
        // Covers the three ways the folder could be touched: a file rewritten, one added and one
        // removed. It reads `victim` by its own path, so it doesn't depend on where the swapped
        // names lead.
        const auto victim_intact = [&] {
            int count = 0;
            for (const auto& entry : fs::directory_iterator(victim)) {
                const std::string file = entry.path().filename().string();
                // Counting first means the 121st entry already fails as new, whatever it holds.
                if (++count > kFiles || vexlo::test::read_file(entry.path()) != "old " + file)
                    return testing::AssertionFailure() << entry.path() << " changed or is new";
            }
            if (count != kFiles)
                return testing::AssertionFailure() << kFiles - count << " files went";
            return testing::AssertionSuccess();
        };

        // Built before the swapping begins, so that only the install itself runs against it.
        auto updater = Updater::build({.endpoint = "https://h/m.json",
                                       .pubkey = key.public_text(),
                                       .version = "0.2.11",
                                       .program = root / "bin/vexlo"},
                                      std::nullopt);
        Swapper swapping(root / "share/many", root / "share/link");
        auto installed = updater->install({"0.3.0", "u", key.sign(package, "version:0.3.0")}, package);
        // At least one swap must have taken place; otherwise the round would pass without having
        // tested anything, for example where the file system can't exchange names.
        EXPECT_GT(swapping.stop(), 0);
        EXPECT_TRUE(victim_intact()) << (installed ? "installed" : installed.error());

        const std::string uninstall = "bash '" VEXLO_SOURCE_DIR "/scripts/uninstall' '" + root.string() +
                                      "' > '" + (dir / "out.txt").string() + "' 2>&1";
        // stop() has put the folder back at share/many, so the second run starts from the same
        // layout as the first, over whatever files the update left.
        Swapper again(root / "share/many", root / "share/link");
        // The status is kept for the message only: the uninstall may give up when the folder
        // changes under it, as long as the files outside stay.
        const int status = std::system(uninstall.c_str());
        EXPECT_GT(again.stop(), 0);
        EXPECT_TRUE(victim_intact()) << "uninstall ended with " << status << ":\n"
                                     << vexlo::test::read_file(dir / "out.txt").substr(0, 2000);
    }
    fs::remove_all(dir);
}

// An install whose process was ended half way leaves its unpacked folder in the prefix: the
// next start removes it, unless an install holds the prefix now, and so does the uninstall,
// which then says Vexlo is removed. A link of that name is never followed.
TEST(Updater, AnUnfinishedInstallsFolderGoesAtTheNextStartAndWithTheUninstall) {
    // Goes through the life of a left-over folder: kept while the prefix is locked, removed at a
    // start once the lock is free, then laid down again and removed by the uninstall.
    const fs::path dir = vexlo::test::scratch_dir("vexlo-unfinished");
    const fs::path root = dir / "prefix", victim = dir / "victim";
    // Called twice, because the first left-over folder is removed half way through the test. It
    // has nested folders and a file of 1 MiB, so removing it takes more than deleting one empty
    // folder.
    const auto leave = [&] {
        fs::create_directories(root / ".vexlo-update-Ab12Cd/bin");
        fs::create_directories(root / ".vexlo-update-Ab12Cd/share/vexlo");
        vexlo::test::write_file(root / ".vexlo-update-Ab12Cd/bin/vexlo", std::string(1 << 20, 'x'));
    };
    fs::create_directories(root / "bin");
    fs::create_directories(victim / "bin");
    vexlo::test::write_file(victim / "bin/vexlo", "victim");
    // The link's name begins as an unfinished install's folder does, so a clean-up that goes by
    // names comes upon it, and following it would delete the victim's files.
    fs::create_symlink(victim, root / ".vexlo-update-link");
    vexlo::test::write_file(root / "bin/vexlo", "old");
    vexlo::test::write_install_list(root, {"bin/vexlo"});
    leave();

    {
        // An install runs: it holds the prefix's lock.
        const int held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The lock is on the prefix folder itself. A flock belongs to the opened descriptor and
        // not to the process, so it also holds off remove_unfinished_installs, called from this
        // same process, if that opens the folder for itself.
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        // Gives no result to check, so the folder that is still there is the evidence that it left
        // a running install alone.
        remove_unfinished_installs(root / "bin/vexlo");
        EXPECT_TRUE(fs::exists(root / ".vexlo-update-Ab12Cd/bin/vexlo"));
        const std::string uninstall = "bash '" VEXLO_SOURCE_DIR "/scripts/uninstall' '" + root.string() +
                                      "' > '" + (dir / "out.txt").string() + "' 2>&1";
        // The uninstall must fail and touch nothing while the lock is held: removing the program
        // now would pull it from under the install. The message tells the user to come back.
        EXPECT_NE(std::system(uninstall.c_str()), 0);
        EXPECT_EQ(vexlo::test::read_file(dir / "out.txt"),
                  "Vexlo is installing an update in " + root.string() +
                      ": run the uninstall again once it is done.\n");
        EXPECT_EQ(vexlo::test::read_file(root / "bin/vexlo"), "old");
        ::close(held);
    }
    // Closing the descriptor has released the lock, so the same call as before must now remove the
    // folder.
    remove_unfinished_installs(root / "bin/vexlo");
    EXPECT_FALSE(fs::exists(root / ".vexlo-update-Ab12Cd"));
    // The file behind the link is still there, so the clean-up didn't go through the link.
    EXPECT_EQ(vexlo::test::read_file(victim / "bin/vexlo"), "victim");

    // This time nothing cleans up before the uninstall, which has to remove the folder by itself.
    leave();
    const std::string uninstall = "bash '" VEXLO_SOURCE_DIR "/scripts/uninstall' '" + root.string() +
                                  "' > '" + (dir / "out.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(uninstall.c_str()), 0);
    // The whole output is this one line: the left-over folder isn't reported as something kept or
    // refused.
    EXPECT_EQ(vexlo::test::read_file(dir / "out.txt"), "Vexlo is removed from " + root.string() + ".\n");
    EXPECT_FALSE(fs::exists(root / ".vexlo-update-Ab12Cd"));
    EXPECT_FALSE(fs::exists(root / "bin/vexlo"));
    EXPECT_EQ(vexlo::test::read_file(victim / "bin/vexlo"), "victim");
    fs::remove_all(dir);
}

/*
 * Checks the web pages built into the program and the settings its shell hands out. A small
 * hand-made table, compressed by packed(), shows how serve_asset resolves a path and that
 * decode_asset turns down a wrong size. The real table is then held against the ui/ folder on disk
 * in both directions: each file must be served byte for byte, and the totals must leave no room
 * for strays. The last test pins which windows the capability covers, what it grants them, and the
 * form of the updater's settings.
 */
#include <brotli/encode.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sodium.h>

#include "platform/desktop/assets.hpp"
#include "shell/config.hpp"

namespace vexlo::ui {
extern const platform::desktop::AssetTable assets;
}

namespace fs = std::filesystem;
using namespace vexlo::platform::desktop;

namespace {

std::string packed(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // Goes in as the room in `out` and comes back as the number of bytes written.
    size_t size = out.size();
    BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    // The rows below take the stream's length from size(), so the unused tail must go or it would
    // count as compressed data.
    out.resize(size);
    return out;
}

} // namespace

TEST(PageAssets, LookupFallbacks) {
    const std::string bar = packed("<!doctype html>bar"), script = packed("let x = 1;");
    // The last number of a row is the decoded size: 15 characters of doctype and 3 of "bar" make
    // 18.
    const Asset rows[] = {
        {"/bar.html", "text/html; charset=utf-8", reinterpret_cast<const unsigned char*>(bar.data()),
         bar.size(), 18},
        {"/edit-model.js", "text/javascript; charset=utf-8",
         reinterpret_cast<const unsigned char*>(script.data()), script.size(), 10},
    };
    const AssetTable table{rows, {}};
    // A missing leading slash is forgiven and ".html" is tried for a bare name, but ".js" is not,
    // so "/edit-model" finds nothing. Case counts, and neither "/" nor "" stands for an index
    // page.
    struct Case {
        const char* path;
        const char* served; // null: not found
    } cases[] = {
        {"/bar.html", "/bar.html"},
        {"bar.html", "/bar.html"},
        {"/bar", "/bar.html"},
        {"/edit-model.js", "/edit-model.js"},
        {"/index.html", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"/Bar.html", nullptr},
        {"/edit-model", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = serve_asset(table, c.path);
        ASSERT_EQ(got.has_value(), c.served != nullptr);
        if (got) {
            EXPECT_EQ(got->asset->path, c.served);
        }
    }
    // Needs both fallbacks at once, the slash and the extension.
    EXPECT_EQ(serve_asset(table, "bar")->bytes, "<!doctype html>bar");

    // A stream that does not decode to its recorded size is refused, not served short.
    const Asset wrong{"/x.js", "text/javascript", reinterpret_cast<const unsigned char*>(script.data()),
                      script.size(), 11};
    EXPECT_FALSE(decode_asset(wrong).has_value());
}

// The compiled-in table holds every file of ui/ and its folders at its path there, each decoding
// to the file's bytes, and one script-src hash for each script, taken over its text with CR LF
// read as LF; besides them, the names written at build time.
TEST(PageAssets, CompiledTableMatchesThePagesFolder) {
    // sodium_init answers 1 when an earlier call already set the library up, so both 0 and 1 pass.
    ASSERT_EQ(sodium_init() >= 0, true);
    size_t scripts = 0;
    std::set<std::string> hashes(vexlo::ui::assets.script_hashes.begin(),
                                 vexlo::ui::assets.script_hashes.end());
    size_t files = 0;
    const auto ui = fs::path(VEXLO_SOURCE_DIR) / "ui";
    for (auto& entry : fs::recursive_directory_iterator(ui)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const auto path = entry.path().lexically_relative(ui).generic_string();
        SCOPED_TRACE(path);
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        auto served = serve_asset(vexlo::ui::assets, "/" + path);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->bytes, text);
        if (entry.path().extension() == ".js") {
            ++scripts;
            std::string lf;
            // Only a CR right before an LF is dropped: "a\r\nb\r" becomes "a\nb\r".
            for (size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                    lf += text[i];
            unsigned char digest[crypto_hash_sha256_BYTES];
            crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
            // The 32 digest bytes make 44 base64 characters and a closing NUL, which fit in 64.
            char b64[64];
            sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
            EXPECT_TRUE(hashes.count("'sha256-" + std::string(b64) + "'"));
        }
    }
    // And the names written from the program's tables at build time.
    auto names = serve_asset(vexlo::ui::assets, "/lib/names.js");
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->bytes.starts_with("// Generated"));
    EXPECT_EQ(vexlo::ui::assets.assets.size(), files + 1);
    // With each script's hash found above, the count allows just one more. Two scripts with the
    // same text would share one entry of the set and make it fall short.
    EXPECT_EQ(hashes.size(), scripts + 1);
}

TEST(Configuration, CapabilityCoversOnlyTheProgramsWindows) {
    auto context = vexlo::shell::build_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    const auto& cap = context->capability;
    for (auto label : {"bar", "bubble", "card", "draw", "edit", "frame", "inlay", "trim", "pin-12", "snip-0"})
        EXPECT_TRUE(cap.applies_to(label)) << label;
    // Labels match as a whole and by case, and "pin" and "snip" count only with their dash and
    // number.
    for (auto label : {"bubble2", "pin", "snip", "xbar", "", "Bar"})
        EXPECT_FALSE(cap.applies_to(label)) << label;
    for (auto granted :
         {"window:start-dragging", "window:set-title", "window:close", "window:destroy", "event:emit"})
        EXPECT_TRUE(cap.grants(granted)) << granted;
    for (auto refused :
         {"window:set-position", "window:set-size", "window:show", "window:set-ignore-cursor-events"})
        EXPECT_FALSE(cap.grants(refused)) << refused;

    auto updater = vexlo::shell::updater_config();
    EXPECT_TRUE(updater.endpoint.starts_with("https://"));
    EXPECT_TRUE(updater.endpoint.ends_with("/updates/vexlo/latest.json"));
    EXPECT_EQ(updater.pubkey.size(), 152u);
}

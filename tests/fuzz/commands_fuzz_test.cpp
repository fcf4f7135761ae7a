// Every page command through the command entry, with arguments as a page (or anything that
// reaches the scheme) could send them: random JSON, mutated valid calls, wrong types, huge
// numbers, long texts, broken UTF-8 and raw bodies. The program state is a harmless fixture: its
// folders are the test's own, and actions that would quit, record, open programs or change the
// system are swapped for harmless ones before the call.
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>

#include "app/control/actions.hpp"
#include "app/control/commands.hpp"
#include "app/core/settings.hpp"
#include "app/core/state.hpp"
#include "base/json.hpp"
#include "fixtures.hpp"
#include "generator.hpp"
#include "review/recording_paths.hpp"

using namespace vexlo;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::desktop::Answer;
using platform::desktop::CommandCall;
using platform::desktop::Reply;
using test::fuzz::Generator;
using test::fuzz::shown;
namespace fs = std::filesystem;

namespace {

// Actions that only change the program's own state, or do nothing without a take.
const std::set<std::string, std::less<>> kHarmlessActions = {"dismiss",
                                                             "hide",
                                                             "barMoved",
                                                             "drawClear",
                                                             "snipCountdownCancel",
                                                             "resetFolder",
                                                             "stop",
                                                             "pause",
                                                             "resume",
                                                             "cancel",
                                                             "discard",
                                                             "resetClipsFolder",
                                                             "meterStop",
                                                             "transcribeCancel",
                                                             "resetSnipsFolder",
                                                             "printScreenSettings"};
// Recent-list actions that only move files inside the test's folder.
const std::set<std::string, std::less<>> kHarmlessRecent = {"delete", "rename", "trim"};

class FuzzCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        root = test::scratch("fuzz-commands");
        rec = root / "Videos";
        fs::create_directories(rec / "Clips");
        ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
        test::make_recording(root / "template.mp4", {.seconds = 2, .size = "64x48"});
        app::register_app(std::make_unique<app::App>(app::settings_default()));
        for (auto name : app::action_names())
            actions.emplace(name);
    }

    // The recordings the seeds name, put back when a call renamed or deleted them.
    void restock() {
        for (const auto& path : {rec / "Demo.mp4", rec / "Clips" / "Clip.mp4"})
            if (!fs::exists(path))
                fs::copy_file(root / "template.mp4", path);
    }

    std::vector<std::pair<std::string, json>> seeds() const {
        const std::string demo = (rec / "Demo.mp4").string(), clip = (rec / "Clips" / "Clip.mp4").string();
        return {
            {"get_view", json::object()},
            {"set", {{"key", "fps"}, {"value", 60}}},
            {"set", {{"key", "clipHotkey"}, {"value", "Ctrl+Shift+S"}}},
            {"set", {{"key", "snipStyles"}, {"value", {{"pen", "#FFCC00"}}}}},
            {"set", {{"key", "outputDir"}, {"value", rec.string()}}},
            {"command", {{"name", "dismiss"}}},
            {"command", {{"name", "barMoved"}, {"arg", nullptr}}},
            {"set_hit", {{"rects", {{0, 0, 100, 40}, {10.5, 2, 3, 4}}}}},
            {"list_recent", json::object()},
            {"recent", {{"action", "rename"}, {"path", demo}, {"name", "Talk"}}},
            {"recent", {{"action", "delete"}, {"path", clip}}},
            {"transcript_save",
             {{"path", demo}, {"lines", json::parse(R"([[0,1.5,"hi"],{"start":2,"end":3,"text":"yo"}])")}}},
            {"trim_save", {{"path", demo}, {"start", 0.5}, {"end", 1.5}}},
            {"pin_action", {{"action", "close"}, {"by", 1}}},
        };
    }

    // A page's call as the scheme hands it on: JSON text parsed into named arguments (text that
    // isn't a JSON object is refused before any command sees it), or a raw body.
    std::optional<CommandCall> make_call(Generator& gen, std::promise<Answer>& answered) {
        static const std::vector<std::string_view> names = app::command_names();
        const auto all = seeds();
        CommandCall call{.name = {},
                         .window = gen.chance(90) ? "bar" : gen.text(),
                         .args = std::nullopt,
                         .body = {},
                         .headers = {},
                         .reply = Reply([&answered](Answer a) { answered.set_value(std::move(a)); })};
        if (gen.chance(8)) { // a raw body with extra headers
            call.name = gen.pick(names);
            call.body.resize(gen.below(4096));
            for (auto& b : call.body)
                b = static_cast<std::uint8_t>(gen.below(256));
            for (std::size_t i = gen.below(4); i > 0; --i)
                call.headers[gen.text()] = gen.text();
            return call;
        }
        const auto& seed = gen.pick(all);
        call.name = gen.chance(70) ? seed.first : std::string(gen.pick(names));
        json args;
        const std::size_t shape = gen.below(20);
        if (shape < 12) {
            args = gen.mutate(seed.second);
        } else if (shape < 17) { // the right names, values of any type
            args = seed.second;
            for (auto& [key, value] : args.items())
                value = gen.chance(50) ? gen.json(2) : json(gen.number());
        } else {
            args = gen.json();
        }
        // Most of the time an object, as a page sends; the rest shows the scheme's refusal holds.
        if (!args.is_object() && shape < 17)
            args = json{{seed.second.empty() ? gen.text() : seed.second.begin().key(), args}};
        std::string text = test::fuzz::dump(args);
        if (gen.chance(15))
            text = gen.mutate(text);
        if (gen.chance(4))
            text = deep_or_large(gen, seed.first == "set" || gen.chance(50) ? seed : all.front());
        auto parsed = parse_json(text);
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        make_harmless(call.name, *parsed);
        call.args = std::move(*parsed);
        return call;
    }

    // A seed's arguments with one value swapped for text nested up to far past the limit, or
    // for a value of megabytes, written out as text: a value that deep can't be built and
    // printed here without recursing over it.
    static std::string deep_or_large(Generator& gen, const std::pair<std::string, json>& seed) {
        std::string value;
        if (gen.chance(50)) {
            const std::size_t depth = gen.pick(std::vector<std::size_t>{126, 127, 128, 129, 5000, 100000});
            const bool objects = gen.chance(50);
            for (std::size_t i = 0; i < depth; ++i)
                value += objects ? "{\"a\":" : "[";
            value += "0";
            for (std::size_t i = 0; i < depth; ++i)
                value += objects ? "}" : "]";
        } else {
            const std::size_t bytes = gen.pick(std::vector<std::size_t>{1000, 1025, 600 * 1024, 3 << 20});
            value = "\"" + std::string(bytes, 'x') + "\"";
            if (gen.chance(50))
                value = "{\"pad\": " + value + "}";
        }
        json args = seed.second.is_object() && !seed.second.empty() ? seed.second : json{{"value", 0}};
        auto slot = args.begin();
        std::advance(slot, static_cast<std::ptrdiff_t>(gen.below(args.size())));
        const std::string key = slot.key();
        args.erase(key);
        std::string text = test::fuzz::dump(args);
        text.pop_back(); // the closing brace
        return text + (args.empty() ? "" : ",") + json(key).dump() + ":" + value + "}";
    }

    void make_harmless(const std::string& command, json& args) const {
        auto name = args.find(command == "command" ? "name" : "action");
        if (name == args.end() || !name->is_string())
            return;
        const auto& text = name->get_ref<const std::string&>();
        if (command == "command" && actions.contains(text) && !kHarmlessActions.contains(text))
            *name = "dismiss";
        if (command == "recent" && !kHarmlessRecent.contains(text))
            *name = "rename";
    }

    void call_every_command();

    fs::path root, rec;
    std::set<std::string, std::less<>> actions;
};

} // namespace

// No call crashes or hangs, every call is answered once, and every refusal is one sentence.
// The calls queue work for the program's main loop (a publish, a window to update) that this
// test runs none of; they run in a process of their own, so that work is never left for the
// tests after this one, whose loops would run it.
TEST_F(FuzzCommands, EveryCommandAnswersOrRefusesInASentence) {
    EXPECT_EXIT(
        {
            call_every_command();
            std::cout.flush(); // _Exit flushes nothing
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void FuzzCommands::call_every_command() {
    Generator gen(0xc0ffee);
    std::map<std::string, int> seen;
    int not_objects = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        restock();
        std::promise<Answer> answered;
        auto future = answered.get_future();
        auto call = make_call(gen, answered);
        if (!call) {
            ++not_objects;
            continue;
        }
        const std::string input =
            call->name + " " + (call->args ? test::fuzz::dump(*call->args) : "(raw body)");
        ++seen[call->name];
        if (!app::invoke_handler(*call))
            continue; // the scheme answers that there is no such command
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready) << "no answer to " << shown(input);
        const Answer answer = future.get();
        const std::string body(answer.body.begin(), answer.body.end());
        ASSERT_TRUE(answer.kind == "null" || answer.kind == "json" || answer.kind == "bytes" ||
                    answer.kind == "error")
            << answer.kind;
        if (answer.kind == "error") {
            ++refused;
            // The rename refusal ends with the characters it forbids, by design.
            ASSERT_TRUE(test::fuzz::is_sentence(body) || body == review::kNameRefused)
                << shown(body) << "\ninput: " << shown(input);
        }
        if (answer.kind == "json") {
            ASSERT_FALSE(json::parse(body, nullptr, false).is_discarded()) << "input: " << shown(input);
        }
    }
    std::cout << "command entry: " << not_objects << " bodies that are not a JSON object, " << refused
              << " refusals; calls by command:";
    for (const auto& [name, count] : seen)
        std::cout << " " << name << " " << count;
    std::cout << "\n";
}

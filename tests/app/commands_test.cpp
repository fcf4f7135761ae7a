/*
 * Checks how a page's command call is matched to a handler and how its arguments are read, without
 * a page or a window. call_with builds the call, and its reply hands the answer back to the test.
 * The first test calls read_arg directly, while the other two go through invoke_handler, whose
 * result tells whether the name was recognised and not whether the command succeeded.
 */
#include <gtest/gtest.h>

#include "app/control/commands.hpp"

using namespace vexlo::app;
using nlohmann::json;
using vexlo::platform::desktop::Answer;
using vexlo::platform::desktop::CommandCall;
using vexlo::platform::desktop::Reply;

namespace {

// Passing nullopt for `args` stands for a call with a raw body. The reply keeps the bare pointer
// `answer`, so the pointed-to Answer has to outlive the call.
CommandCall call_with(std::optional<json> args, Answer* answer = nullptr) {
    return CommandCall{.name = "x",
                       .window = "bar",
                       .args = std::move(args),
                       .body = {},
                       .headers = {},
                       .reply = Reply([answer](Answer a) {
                           if (answer)
                               *answer = std::move(a);
                       })};
}

std::string text_of(const Answer& a) {
    return std::string(a.body.begin(), a.body.end());
}

} // namespace

// Every kind of argument against each way a page can send it.
TEST(CommandEntry, ArgumentKinds) {
    enum Send { Present, Missing, Null, WrongType, Raw };
    struct Case {
        ArgKind kind;
        // A null `wrong` marks a kind that takes a value of whatever type; the WrongType step then
        // sends 5 and the table expects it to be read.
        json good, wrong;
        // what reading gives: true = a value, false = an error; null counts as absent for optionals
        bool present, missing, null, wrong_type, raw;
    } cases[] = {
        {ArgKind::Text, "a", 5, true, false, false, false, false},
        {ArgKind::OptionalText, "a", 5, true, true, true, false, false},
        {ArgKind::Number, 1, "1", true, false, false, false, false},
        {ArgKind::OptionalNumber, 1.5, true, true, true, true, false, false},
        {ArgKind::Json, json::object(), json(), true, false, true, true, false},
        {ArgKind::OptionalJson, json::array(), json(), true, true, true, true, false},
        {ArgKind::HitRects, json::parse("[[1,2,3,4],[0.5,-1,0,0]]"), json::parse("[[1,2,3]]"), true, false,
         false, false, false},
        {ArgKind::Lines, json::parse(R"([{"start":1,"end":2,"text":"hi","x":0},[2,3,"yo"]])"),
         json::parse(R"([{"start":1,"end":2}])"), true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ArgSpec spec{"arg", c.kind};
        auto read = [&](Send send) {
            // Starts as an empty object, so Missing needs no branch of its own: it is sent as {}
            // without the key.
            std::optional<json> args = json::object();
            if (send == Present)
                (*args)["arg"] = c.good;
            if (send == Null)
                (*args)["arg"] = nullptr;
            if (send == WrongType)
                (*args)["arg"] = c.wrong.is_null() ? json(5) : c.wrong;
            if (send == Raw)
                args.reset();
            auto call = call_with(args);
            return read_arg("cmd", call, spec);
        };
        EXPECT_EQ(read(Present).has_value(), c.present);
        EXPECT_EQ(read(Missing).has_value(), c.missing);
        EXPECT_EQ(read(Null).has_value(), c.null);
        EXPECT_EQ(read(WrongType).has_value(), c.wrong_type);
        auto raw = read(Raw);
        EXPECT_EQ(raw.has_value(), c.raw);
        if (!raw) {
            EXPECT_EQ(raw.error(), "cmd: the argument arg can't be read from a raw body.");
        }
        // Only kinds that need a value fail here; the optional ones read as absent and skip the
        // message check.
        auto missing = read(Missing);
        if (!missing) {
            EXPECT_EQ(missing.error(), "cmd: the argument arg is missing.");
        }
    }

    // Values come through as sent: an integer is a number, null stays null for a JSON value.
    auto call = call_with(json{{"n", 1}, {"v", nullptr}, {"o", nullptr}});
    EXPECT_EQ(std::get<double>(*read_arg("c", call, {"n", ArgKind::Number})), 1.0);
    EXPECT_TRUE(std::get<json>(*read_arg("c", call, {"v", ArgKind::Json})).is_null());
    // The same null that Json keeps as a value counts as absent for OptionalJson, which gives
    // monostate.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*read_arg("c", call, {"o", ArgKind::OptionalJson})));
    // A line may come as an array in the order start, end, text, and a fractional start such as
    // 0.5 isn't rounded.
    auto lines = std::get<std::vector<vexlo::review::Line>>(
        *read_arg("c", call_with(json{{"l", json::parse(R"([[0.5, 1, "a"]])")}}), {"l", ArgKind::Lines}));
    EXPECT_EQ(lines, (std::vector<vexlo::review::Line>{{0.5, 1, "a"}}));
}

TEST(CommandEntry, NamesMatchExactly) {
    using namespace std::string_literals;
    // The s suffix keeps the whole length of "set_hit\0x", 9 characters; as a C string it would
    // end at the null and equal the real command set_hit.
    for (const auto& name :
         {"Set"s, "set "s, " set"s, "se"s, "get_views"s, "GET_VIEW"s, ""s, "command\n"s, "set_hit\0x"s}) {
        SCOPED_TRACE(name);
        auto call = call_with(json::object());
        call.name = name;
        EXPECT_FALSE(invoke_handler(call));
    }
}

// The rectangle has three numbers where four are needed, so set_hit is recognised, hence true, but
// answers with the argument's error.
TEST(CommandEntry, ArgumentErrorsAnswerWithoutRunningTheBody) {
    Answer answer;
    auto call = call_with(json{{"rects", json::parse("[[1,2,3]]")}}, &answer);
    call.name = "set_hit";
    EXPECT_TRUE(invoke_handler(call));
    EXPECT_EQ(answer.kind, "error");
    EXPECT_EQ(text_of(answer), "set_hit: the argument rects has the wrong type.");

    // Reuses `answer`, so the text checked below must have replaced the one from set_hit.
    auto set = call_with(json{{"key", "fps"}}, &answer);
    set.name = "set";
    EXPECT_TRUE(invoke_handler(set));
    EXPECT_EQ(text_of(answer), "set: the argument value is missing.");
}

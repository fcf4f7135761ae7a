/*
 * Routes a page's call to its body through one table. invoke_handler finds the row by name and
 * runs it at once or as a pool task; run then reads the row's arguments with read_arg, and the
 * body answers through call.reply. Bodies fetch arguments by position, so the order and kinds in a
 * row must match the indexes and types its body asks for. A body whose result comes later moves
 * the reply into a callback, and the others answer before they return.
 */
#include "app/control/commands.hpp"

#include <array>
#include <fmt/format.h>

#include "app/control/actions.hpp"
#include "app/control/apply_setting.hpp"
#include "app/core/state.hpp"
#include "app/core/view.hpp"
#include "app/desktop/bar.hpp"
#include "app/desktop/shortcut_capture.hpp"
#include "app/recording/mic_commands.hpp"
#include "app/recording/recording_commands.hpp"
#include "app/review/burn.hpp"
#include "app/review/review_window.hpp"
#include "app/snipping/pins.hpp"
#include "app/snipping/saved_snips.hpp"
#include "app/snipping/snip_action.hpp"
#include "app/snipping/snip_commands.hpp"
#include "app/snipping/snip_editing.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/events.hpp"
#include "platform/desktop/task_pool.hpp"
#include "review/library.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using nlohmann::json;

namespace {

// Holds the values in the order of the row's argument list. A getter that asks for another type
// than the one stored throws std::bad_variant_access, and so does text or value on an absent
// optional argument: ask present first.
struct Args {
    std::vector<ArgValue> values;
    const std::string& text(size_t i) const { return std::get<std::string>(values[i]); }
    const json& value(size_t i) const { return std::get<json>(values[i]); }
    bool present(size_t i) const { return !std::holds_alternative<std::monostate>(values[i]); }
};

using Body = void (*)(App& app, desktop::CommandCall& call, const Args& args);

// One row of the table. An async body runs on a pool thread, so whatever it touches in the app
// must allow that; the other bodies run on the thread that calls invoke_handler.
struct Command {
    std::string_view name;
    bool async;        // runs as a task on the pool instead of the main thread
    bool needs_window; // the body reads the calling window's label
    std::vector<ArgSpec> args;
    Body body;
};

// For commands that have nothing to give back: success is a null answer, failure the error's text.
void answer(desktop::CommandCall& call, const Result<void>& done) {
    if (done)
        call.reply.null();
    else
        call.reply.error(done.error());
}

void get_view_body(App& app, desktop::CommandCall& call, const Args&) {
    call.reply.json_ordered(get_view_cmd(app));
}

// A value outside the key's domain is ignored; one too large to keep answers its sentence.
void set_body(App& app, desktop::CommandCall& call, const Args& args) {
    answer(call, apply_setting(app, args.text(0), args.value(1)));
}

// A failed action answers its sentence, which the page shows.
void command_body(App& app, desktop::CommandCall& call, const Args& args) {
    // The reply moves into the callback because an action may finish after this body has returned,
    // when the call may be gone. Sender::Page keeps the tray's own actions out of a page's reach.
    run_action(
        app, args.text(0), args.present(1) ? std::optional(args.value(1)) : std::nullopt,
        [reply = std::move(call.reply)](Result<json> done) mutable {
            // Three outcomes: a failure, a success with nothing to tell, and a success with a
            // value, such as the volume from "micVolume".
            if (!done)
                reply.error(done.error());
            else if (done->is_null())
                reply.null();
            else
                reply.json(std::move(*done));
        },
        Sender::Page);
}

// Each call replaces the whole list, so a page must send all its rectangles at once; an empty
// array leaves none.
void set_hit_body(App& app, desktop::CommandCall& call, const Args& args) {
    auto rects = std::get<std::vector<HitRect>>(args.values[0]);
    {
        // The lock covers just the move and is released before update_bar_input, which thus runs
        // with the new rectangles in place.
        std::scoped_lock lock(app.hit_lock);
        app.hit_rects = std::move(rects);
    }
    update_bar_input(app);
    // The page reports its rectangles after each change of its layout.
    desktop::replay_pointer(call.window);
    call.reply.null();
}

void list_recent_body(App& app, desktop::CommandCall& call, const Args&) {
    call.reply.json_ordered(list_recent_cmd(app));
}

void recent_body(App& app, desktop::CommandCall& call, const Args& args) {
    // As in command_body, the reply travels with the callback, so the answer may come after this
    // body has returned.
    recent_cmd(app, args.text(0), args.text(1), args.present(2) ? args.text(2) : "",
               [reply = std::move(call.reply)](Result<void> done) mutable {
                   if (done)
                       reply.null();
                   else
                       reply.error(done.error());
               });
}

void transcript_save_body(App& app, desktop::CommandCall& call, const Args& args) {
    answer(call, transcript_save_cmd(app, args.text(0), std::get<std::vector<review::Line>>(args.values[1])));
}

void trim_save_body(App& app, desktop::CommandCall& call, const Args& args) {
    // The numbers go on as the page sent them: read_arg has checked their type, not their order or
    // range.
    auto copy =
        trim_save_cmd(app, args.text(0), std::get<double>(args.values[1]), std::get<double>(args.values[2]));
    if (copy)
        call.reply.json(*copy);
    else
        call.reply.error(copy.error());
}

void captions_save_body(App& app, desktop::CommandCall& call, const Args& args) {
    auto copy = captions_save_cmd(app, args.text(0), std::get<double>(args.values[1]),
                                  std::get<double>(args.values[2]));
    if (copy)
        call.reply.json(*copy);
    else
        call.reply.error(copy.error());
}

// Screens, then windows: {id, kind, title, detail, icon (Base64 of 32 × 32 RGBA, or null)}.
void list_sources_body(App&, desktop::CommandCall& call, const Args&) {
    // The ordered JSON type keeps each item's keys in the order written here, with id first, where
    // the plain type would sort them by name.
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : engine::list_sources())
        list.push_back(
            {{"id", item.id},
             {"kind", item.kind},
             {"title", item.title},
             {"detail", item.detail},
             {"icon", item.icon ? nlohmann::ordered_json(review::base64_encode(*item.icon)) : nullptr}});
    call.reply.json_ordered(list);
}

void snip_action_body(App& app, desktop::CommandCall& call, const Args& args) {
    // Turns an absent argument into nullopt. It serves the two optional slots, 0 and 2; the action
    // in slot 1 is required and is read directly.
    const auto optional_text = [&](size_t i) {
        return args.present(i) ? std::optional(args.text(i)) : std::nullopt;
    };
    answer(call, snip_action_cmd(app, optional_text(0), args.text(1), optional_text(2)));
}

void answer_json(desktop::CommandCall& call, Result<json> done) {
    if (done)
        call.reply.json(std::move(*done));
    else
        call.reply.error(done.error());
}

// The row lists no arguments, so run reads none and a raw body gets through to here; json_body
// records whether the call came with JSON arguments instead. The body is moved out of the call, so
// it can't be read from there afterwards.
void snip_save_body(App& app, desktop::CommandCall& call, const Args&) {
    SnipSave request{
        .json_body = call.args.has_value(), .body = std::move(call.body), .headers = call.headers};
    answer_json(call, snip_save_cmd(app, request));
}

// A captured shortcut is stored as "set" stores it.
void store_shortcut(App& app, std::string_view key, std::string_view keys) {
    (void)apply_setting(app, key, std::string(keys));
}

// The answer tells how starting the capture went, not which keys were pressed: those are handed to
// store_shortcut.
void capture_shortcut_body(App& app, desktop::CommandCall& call, const Args& args) {
    answer(call, start_shortcut_capture(app, args.text(0), store_shortcut));
}

using K = ArgKind;
// The array's size must follow the number of rows. A row too many doesn't compile, but a size too
// large does, and leaves rows at the end with an empty name and a null body. The order here is
// also the order command_names gives.
const std::array<Command, 28> kCommands{{
    {"get_view", false, false, {}, get_view_body},
    {"set", false, false, {{"key", K::Text}, {"value", K::Json}}, set_body},
    {"command", false, false, {{"name", K::Text}, {"arg", K::OptionalJson}}, command_body},
    {"set_hit", false, false, {{"rects", K::HitRects}}, set_hit_body},
    {"list_sources", true, false, {}, list_sources_body},
    {"list_mics",
     true,
     false,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) { list_mics_cmd(app, call); }},
    {"list_recent", true, false, {}, list_recent_body},
    {"recent",
     false,
     false,
     {{"action", K::Text}, {"path", K::Text}, {"name", K::OptionalText}},
     recent_body},
    {"transcript_save", false, false, {{"path", K::Text}, {"lines", K::Lines}}, transcript_save_body},
    {"trim_info",
     true,
     false,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) {
         // A null result goes out through reply.null, and anything else as ordered JSON.
         auto info = trim_info_cmd(app);
         if (info.is_null())
             call.reply.null();
         else
             call.reply.json_ordered(info);
     }},
    {"trim_save", true, false, {{"path", K::Text}, {"start", K::Number}, {"end", K::Number}}, trim_save_body},
    {"captions_save",
     true,
     false,
     {{"path", K::Text}, {"start", K::Number}, {"end", K::Number}},
     captions_save_body},
    {"list_snips",
     true,
     false,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) { call.reply.json_ordered(list_snips_cmd(app)); }},
    {"recent_snip",
     true,
     false,
     {{"action", K::Text}, {"path", K::Text}},
     [](App& app, desktop::CommandCall& call, const Args& args) {
         answer(call, recent_snip_cmd(app, args.text(0), args.text(1)));
     }},
    {"snip_overlay",
     false,
     true,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) {
         // The calling window's label picks the overlay to describe; when there is nothing for
         // that window the page gets null, not an error.
         if (auto info = snip_overlay_cmd(app, call.window))
             call.reply.json_ordered(*info);
         else
             call.reply.null();
     }},
    {"snip_frame",
     false,
     true,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) {
         call.reply.bytes(snip_frame_cmd(app, call.window));
     }},
    {"snip_pixels",
     false,
     false,
     {{"id", K::Text}, {"part", K::Text}},
     [](App& app, desktop::CommandCall& call, const Args& args) {
         call.reply.bytes(snip_pixels_cmd(app, args.text(0), args.text(1)));
     }},
    {"snip_doc",
     false,
     false,
     {{"id", K::Text}, {"doc", K::Json}},
     [](App& app, desktop::CommandCall& call, const Args& args) {
         snip_doc_cmd(app, args.text(0), args.value(1));
         call.reply.null();
     }},
    {"snip_save", true, false, {}, snip_save_body}, // a raw body with the headers id, w, h, copy
    {"snip_action",
     true,
     false,
     {{"id", K::OptionalText}, {"action", K::Text}, {"text", K::OptionalText}},
     snip_action_body},
    {"snip_text",
     true,
     false,
     {{"id", K::Text}, {"crop", K::Json}},
     [](App& app, desktop::CommandCall& call, const Args& args) {
         answer_json(call, snip_text_cmd(app, args.text(0), args.value(1)));
     }},
    {"edit_session",
     false,
     false,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) { call.reply.json(edit_session_cmd(app)); }},
    {"card_info",
     false,
     false,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) {
         auto info = card_info_cmd(app);
         if (info.is_null())
             call.reply.null();
         else
             call.reply.json(std::move(info));
     }},
    {"pin_info",
     false,
     true,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) { pin_info_cmd(app, call); }},
    {"pin_image",
     false,
     true,
     {},
     [](App& app, desktop::CommandCall& call, const Args&) { pin_image_cmd(app, call); }},
    {"pin_action",
     true,
     true,
     {{"action", K::Text}, {"by", K::OptionalNumber}},
     [](App& app, desktop::CommandCall& call, const Args& args) {
         // A missing or null "by" arrives as nullopt, so a page that sends 0 can still be told
         // from one that sends nothing.
         pin_action_cmd(app, call, args.text(0),
                        args.present(1) ? std::optional(std::get<double>(args.values[1])) : std::nullopt);
     }},
    // The bar's shortcut pickers: the program reads the keys while the keyboard is its own.
    {"capture_shortcut", false, false, {{"key", K::Text}}, capture_shortcut_body},
    {"capture_shortcut_end",
     false,
     false,
     {},
     [](App&, desktop::CommandCall& call, const Args&) {
         end_shortcut_capture();
         call.reply.null();
     }},
}};

// For example, trim_save without its start gives "trim_save: the argument start is missing."
std::string arg_error(std::string_view command, std::string_view arg, std::string_view reason) {
    return fmt::format("{}: the argument {} {}.", command, arg, reason);
}

// Reads the row's arguments in order and runs its body; the first unreadable argument
// answers the error and the body doesn't run.
void run(const Command& command, desktop::CommandCall& call) {
    Args args;
    for (const auto& spec : command.args) {
        auto value = read_arg(command.name, call, spec);
        if (!value) {
            call.reply.error(value.error());
            return;
        }
        // An absent optional argument is stored too, as std::monostate, so the later ones keep
        // their positions: snip_action without an id still has its action at index 1.
        args.values.push_back(std::move(*value));
    }
    command.body(the_app(), call, args);
}

} // namespace

Result<ArgValue> read_arg(std::string_view command, const desktop::CommandCall& call, const ArgSpec& spec) {
    // A raw body fails here even for an optional argument, so a command meant to take one must
    // list no arguments, as snip_save does.
    if (!call.args)
        return fail(arg_error(command, spec.name, "can't be read from a raw body"));
    auto it = call.args->find(spec.name);
    const bool optional =
        spec.kind == K::OptionalText || spec.kind == K::OptionalNumber || spec.kind == K::OptionalJson;
    // Null counts as absent for the optional kinds alone. For a required Text or Number it falls
    // through to the type check and is refused, while a required Json takes it as a value: "set"
    // with a null value passes null on.
    if (it == call.args->end() || (optional && it->is_null())) {
        if (optional)
            return ArgValue{};
        return fail(arg_error(command, spec.name, "is missing"));
    }
    const json& v = *it;
    // Shared by the kinds below, so that a mismatch reads the same whichever check finds it.
    const auto wrong = [&] { return fail(arg_error(command, spec.name, "has the wrong type")); };
    switch (spec.kind) {
    case K::Text:
    case K::OptionalText:
        if (!v.is_string())
            return wrong();
        return ArgValue{v.get<std::string>()};
    case K::Number:
    case K::OptionalNumber:
        // Whole numbers pass as well: 3 becomes 3.0. The text "3" is refused, as nothing is
        // converted from text.
        if (!v.is_number())
            return wrong();
        return ArgValue{v.get<double>()};
    case K::Json:
    // Any JSON value is accepted, so its shape is for the body, or what it calls, to judge.
    case K::OptionalJson:
        return ArgValue{v};
    case K::HitRects: {
        if (!v.is_array())
            return wrong();
        std::vector<HitRect> rects;
        for (const auto& r : v) {
            // Each rectangle must be an array of exactly four numbers, such as [0, 0, 120, 40].
            // One with three numbers refuses the whole argument, so set_hit never stores part of a
            // list.
            if (!r.is_array() || r.size() != 4 ||
                !std::all_of(r.begin(), r.end(), [](const json& n) { return n.is_number(); }))
                return wrong();
            rects.push_back({r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()});
        }
        return ArgValue{std::move(rects)};
    }
    case K::Lines: {
        if (!v.is_array())
            return wrong();
        std::vector<review::Line> lines;
        for (const auto& l : v) {
            // One line that can't be read refuses them all, so transcript_save isn't called with a
            // shortened transcript.
            auto line = review::line_from_json(l);
            if (!line)
                return wrong();
            lines.push_back(std::move(*line));
        }
        return ArgValue{std::move(lines)};
    }
    }
    // Each case above returns, so this is reached only by a kind the switch doesn't list.
    return wrong();
}

// The views point at the table's string literals, so they stay valid for the whole run.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& command : kCommands)
        names.push_back(command.name);
    return names;
}

bool invoke_handler(desktop::CommandCall& call) {
    auto it = std::find_if(kCommands.begin(), kCommands.end(),
                           [&](const Command& c) { return c.name == call.name; });
    // An unknown name leaves the call unanswered and unmoved, so the caller still holds its reply
    // and can answer it.
    if (it == kCommands.end())
        return false;
    if (!it->async) {
        run(*it, call);
        return true;
    }
    // The call moves into the task, as the caller's own may not outlive this function; the row is
    // held by pointer, which stays good because the table is never changed or destroyed before the
    // program ends. The lambda is mutable because bodies move the reply and the body out of the
    // call.
    desktop::spawn_task([command = &*it, call = std::move(call)]() mutable { run(*command, call); });
    // True means the name was found, not that the command succeeded: the task may still be
    // running, and its outcome goes through the reply.
    return true;
}

} // namespace vexlo::app

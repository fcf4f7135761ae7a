/*
 * Runs one named action on an open snip. The command finds the action's handler in a table, copies
 * what the snip holds into a Request under the state lock, and calls the handler with the lock
 * released. Handlers thus work on values that can be older than the state, so those that change
 * the state lock it again and find the snip by its id. Text and file copies wait for the main
 * thread, while window changes are posted to it and not waited for. Save as and delete first wait
 * for their turn behind the writes queued for the same snip.
 */
#include "app/snipping/snip_action.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>

#include "app/core/events.hpp"
#include "app/core/folders.hpp"
#include "app/core/named_rows.hpp"
#include "app/core/state.hpp"
#include "app/snipping/card_window.hpp"
#include "app/snipping/editor_window.hpp"
#include "app/snipping/picture_clipboard.hpp"
#include "app/snipping/pins.hpp"
#include "app/snipping/snip_start.hpp"
#include "app/snipping/snip_store.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/save_dialog.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::app {

namespace {

namespace desktop = platform::desktop;
namespace fs = std::filesystem;

constexpr std::string_view kCopyFailed = "Couldn't copy it. Try again.";
constexpr std::string_view kClipboardBusy = "Couldn't copy it. Another app may be using the clipboard.";

// The action's request and what the look-up found of its snip, copied under the state lock.
struct Request {
    // A view of the caller's string, so a Request must not outlive the command that made it.
    std::string_view text; // empty when none came
    bool found = false;    // an id came and an open snip has it; the fields below are its
    std::string id;
    // Shared with the open snip, so the picture stays alive for the handler even if the snip is
    // closed meanwhile.
    snip::SharedPicture flat;
    std::optional<fs::path> path;
    bool in_session = false;
    double scale = 1.0;
};

using SnipAction = Result<void> (*)(App& app, const Request& request);

// The text as it came, an empty one included; the overlays copy a colour code with it.
Result<void> copy_text(App&, const Request& request) {
    const std::string text(request.text);
    // The call waits for the main thread, which is why the lambda may hold a reference to the
    // local text.
    if (!desktop::MainThread::call([&text] { return desktop::copy_text_to_clipboard(text); }))
        return fail(std::string(kCopyFailed));
    return {};
}

Result<void> copy_file(App&, const Request& request) {
    if (!request.path)
        return fail("This snip isn't saved as a file. Use Save as first.");
    const fs::path path = *request.path;
    if (!desktop::MainThread::call([&path] { return desktop::copy_file_to_clipboard(path); }))
        return fail(std::string(kCopyFailed));
    return {};
}

Result<void> copy(App& app, const Request& request) {
    if (!request.flat)
        return fail("Nothing to copy yet.");
    auto sequence = copy_image_to_clipboard(*request.flat);
    if (!sequence)
        return fail(std::string(kClipboardBusy));
    // The id and the clipboard's sequence number are kept together, so that a later snip_save_cmd
    // can tell whether the clipboard still holds this snip's picture and should be given the new
    // one.
    app.state.lock()->last_copied = LastCopied{request.id, *sequence};
    return {};
}

Result<void> pin(App& app, const Request& request) {
    if (!request.flat)
        return fail("Nothing to pin yet.");
    pin_snip(app, request.flat, request.scale);
    return {};
}

Result<void> new_snip(App& app, const Request&) {
    start_snip(app, SnipFor::Picture, SnipFrom::Editor);
    return {};
}

Result<void> show(App&, const Request& request) {
    if (!request.path)
        return fail("This snip isn't saved as a file.");
    return desktop::answer_when_done(desktop::show_in_folder, *request.path);
}

Result<void> edit(App& app, const Request& request) {
    if (!request.found)
        return {};
    {
        // The state is set before the windows are posted: when the editor's page asks
        // edit_session_cmd, it already finds this snip in the session and named as current.
        auto st = app.state.lock();
        if (OpenSnip* snip = find_open_snip_locked(*st, request.id))
            snip->in_session = true;
        st->editor_current = request.id;
        st->card_current.reset();
    }
    desktop::MainThread::post([&app] {
        close_card_window(app);
        open_editor(app);
    });
    return {};
}

Result<void> close(App& app, const Request& request) {
    {
        auto st = app.state.lock();
        // The card lets go of its snip in any case, but a snip in the editor's session stays open,
        // since the editor still shows it.
        st->card_current.reset();
        if (request.found && !request.in_session)
            remove_open_snip_locked(*st, request.id);
    }
    desktop::MainThread::post([&app] { close_card_window(app); });
    return {};
}

// The chooser runs on the main thread; this task waits for the user's answer.
std::optional<fs::path> ask_save_path(desktop::SaveRequest request) {
    // The promise moves into the posted work and from there into the chooser's callback, and get()
    // blocks until that callback sets a value. Calling this on the main thread would wait for work
    // that thread could then not start.
    std::promise<std::optional<fs::path>> answer;
    auto chosen = answer.get_future();
    desktop::MainThread::post([request = std::move(request), answer = std::move(answer)]() mutable {
        desktop::pick_save_path(std::move(request),
                                [answer = std::move(answer)](std::optional<fs::path> path) mutable {
                                    answer.set_value(std::move(path));
                                });
    });
    return chosen.get();
}

Result<void> save_as(App& app, const Request& request) {
    if (!request.flat)
        return fail("Nothing to save yet.");
    // The name offered is the saved file's own, or the id with ".png" for a snip without a file. A
    // file "a.jpg" also starts the dialog on the JPEG type, index 1.
    const std::string name = request.path && request.path->has_filename() ? request.path->filename().string()
                                                                          : request.id + ".png";
    const bool jpeg = name.ends_with(".jpg");
    desktop::SaveRequest dialog{.owner = "edit",
                                .title = "Save as",
                                .start = snips_dir(app.state.lock()->settings),
                                .name = name,
                                .types = {{"PNG picture", "png"}, {"JPEG picture", "jpg"}},
                                .selected = jpeg ? 1u : 0u};
    auto chosen = ask_save_path(std::move(dialog));
    // No path means that the user chose none, which counts as success with nothing written.
    if (!chosen)
        return {};
    // The copy may be written over the snip's own file, so it waits for that file's writes.
    SnipTurn turn(request.id);
    turn.wait();
    return snip::save_image(*chosen, *request.flat, FileAccess::Shared);
}

// The snip's file goes to the Trash after the writes queued for it, then its markup and the snip
// itself; the editor follows, or closes when it has no snip left.
Result<void> delete_snip(App& app, const Request& request) {
    if (!request.found)
        return {};
    {
        SnipTurn turn(request.id);
        turn.wait();
        std::error_code ec;
        // A file that is already gone is no failure, and the snip is still removed. When recycling
        // fails, the command returns before anything else has changed, so the snip stays open with
        // its markup.
        if (request.path && fs::exists(*request.path, ec))
            if (!desktop::recycle(*request.path))
                return fail("Couldn't delete it. Is it open in another app?");
        forget_markup(request.id);
    }
    bool session_left = false;
    {
        auto st = app.state.lock();
        remove_open_snip_locked(*st, request.id);
        // Looked for after the removal, as it points into open_snips, and used under this lock
        // alone; a bool carries the result out.
        const OpenSnip* last = nullptr;
        for (const auto& snip : st->open_snips)
            if (snip.in_session)
                last = &snip;
        // With A, B and C in the session and B current, deleting B makes C current. Had A been
        // current, it would stay so.
        if (st->editor_current == request.id)
            st->editor_current = last ? std::optional(last->id) : std::nullopt;
        session_left = last != nullptr;
    }
    if (session_left)
        emit(Event::EditSession, nullptr);
    else
        desktop::MainThread::post([] {
            // The window may have closed between the post and this run.
            if (desktop::windows::exists("edit"))
                desktop::windows::destroy("edit");
        });
    return {};
}

// The keys are the action strings the page sends. A new action needs its row here and a larger
// array size.
constexpr std::array<NamedRow<SnipAction>, 10> kSnipActions{{
    {"copyText", copy_text},
    {"copyFile", copy_file},
    {"copy", copy},
    {"pin", pin},
    {"new", new_snip},
    {"show", show},
    {"edit", edit},
    {"close", close},
    {"saveAs", save_as},
    {"delete", delete_snip},
}};

} // namespace

Result<void> snip_action_cmd(App& app, const std::optional<std::string>& id, std::string_view action,
                             const std::optional<std::string>& text) {
    // An unknown action ends here with success, before the state lock is taken.
    const auto* row = find_row(kSnipActions, action);
    if (!row)
        return {};
    Request request{.text = text ? std::string_view(*text) : std::string_view()};
    if (id) {
        auto st = app.state.lock();
        // The pointer is good only while the lock is held, hence the copies. For an unknown id the
        // request keeps its defaults, and each handler decides whether that is an error or nothing
        // to do.
        if (const OpenSnip* snip = find_open_snip_locked(*st, *id)) {
            request.found = true;
            request.id = snip->id;
            request.flat = snip->flat;
            request.path = snip->path;
            request.in_session = snip->in_session;
            request.scale = snip->scale;
        }
    }
    return row->run(app, request);
}

} // namespace vexlo::app

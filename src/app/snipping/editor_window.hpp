#pragma once
// The snip editor's window ("edit", page edit.html): one ordinary framed window showing every
// snip of the editing session, which is the open snips marked `in_session`.
//
//     register the snip in open_snips (in_session, editor_current), then open_editor(app);
//
// The page asks for its session (edit_session) when it loads and on every "edit-session".
// Closing the window ends the session: only the card's snip stays open, out of the session.

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Brings the editor forward and has its page reload the session, or starts creating the window
// on a thread of its own when there is none. While a creation runs, a second call does nothing:
// the new page loads the session itself. Never fails for its caller; any thread, without the
// state lock.
void open_editor(App& app);

// A snip for the editor was picked: the editor made ahead is put on the screen unseen, so that
// WebKit readies its first frame while the snip is finished; open_editor then shows it with the
// snip drawn. A snip that won't come after all takes it away again (unready_editor). Any thread,
// without the state lock.
void ready_editor(App& app);
void unready_editor(App& app);

// Makes the editor's window hidden, its page loaded, so that a snip shows in it at once; from
// then on a closed editor is followed by a new hidden one. Any thread but the main thread,
// without the state lock.
void prepare_editor(App& app);

// What closing the editor leaves: of the open snips only the one on the card (card_current),
// out of the session; no editor_current. The caller holds the state lock.
void end_editor_session_locked(AppState& state);

} // namespace vexlo::app

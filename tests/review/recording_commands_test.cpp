// The recording commands as pages call them: through the command entry, on a recordings folder
// and a Trash of the test's own.
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "app/core/state.hpp"
#include "app/recording/recording_commands.hpp"
#include "command_fixture.hpp"
#include "platform/desktop/main_thread.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"

using namespace vexlo::app;
using namespace vexlo::test;
using nlohmann::json;
using vexlo::platform::desktop::Answer;
namespace fs = std::filesystem;

namespace {

// Set before GLib first reads it, which gtk_init or an earlier test in this process would do.
[[maybe_unused]] const auto& desktop_data = vexlo::test::own_desktop_data();

// Commands act on both the files and the app's shared state, so the fixture adds access to the
// saved entry to the folders its base provides. The two helpers take the state lock only for their
// own duration, leaving it free when a command runs.
class RecordingCommands : public RecordingsFolderTest {
  protected:
    // The base goes first because it prepares the folder that rec names; Clips then gives the
    // tests a recording below the top level.
    void SetUp() override {
        RecordingsFolderTest::SetUp();
        fs::create_directories(rec / "Clips");
    }

    // Calls the command through the page-command entry and waits for its answer.
    static Answer call(const std::string& name, json args) {
        // Waiting on the future means that the command has answered before a test looks at files
        // or state. The calling page is given as "bar" throughout, even for what the review page
        // asks.
        return start_command(name, "bar", std::move(args)).get();
    }

    // Only the path and the name taken from its stem matter to these tests; the remaining values
    // are fillers.
    void set_saved(const fs::path& path) {
        auto st = the_app().state.lock();
        st->saved = SavedRecording{path.stem().string(), path, 1, 1, false};
    }
    // Returns a copy, so the caller can examine it after the lock is released.
    std::optional<SavedRecording> saved() {
        auto st = the_app().state.lock();
        return st->saved;
    }
};

} // namespace

TEST_F(RecordingCommands, RefuseWhatIsNotARecording) {
    write_bytes(rec / "Demo.mp4", "x");
    write_bytes(rec / "Demo.txt", "x");
    write_bytes(root / "Outside.mp4", "x");
    // Three different reasons to refuse: a file outside the recordings folder, one that doesn't
    // exist, and one in the folder that isn't an MP4.
    for (const auto& path : {root / "Outside.mp4", rec / "Gone.mp4", rec / "Demo.txt"}) {
        // Even "whatever", which is no action, gets the sentence about the recording, so the path
        // is checked before the action.
        for (auto action : {"open", "delete", "rename", "copyText", "whatever"}) {
            SCOPED_TRACE(path.string() + " " + action);
            auto a = call("recent", {{"action", action}, {"path", path.string()}, {"name", "x"}});
            EXPECT_EQ(a.kind, "error");
            EXPECT_EQ(text(a), "That recording isn't there any more.");
        }
        auto saved = call("transcript_save", {{"path", path.string()}, {"lines", json::array()}});
        EXPECT_EQ(text(saved), "That recording isn't there any more.");
        auto trimmed = call("trim_save", {{"path", path.string()}, {"start", 0}, {"end", 1}});
        EXPECT_EQ(text(trimmed), "That recording isn't there any more.");
    }
    // This is the file that transcript_save would have left had it accepted Demo.txt.
    EXPECT_FALSE(fs::exists(rec / "Demo.srt"));

    // An action in other letter case is no action.
    auto a = call("recent", {{"action", "Delete"}, {"path", (rec / "Demo.mp4").string()}});
    // A delete that works answers null too, so only the file still being there shows that nothing
    // was done.
    EXPECT_EQ(a.kind, "null");
    EXPECT_TRUE(fs::exists(rec / "Demo.mp4"));
    // A name that is there but not text is an argument error.
    a = call("recent", {{"action", "rename"}, {"path", (rec / "Demo.mp4").string()}, {"name", 5}});
    EXPECT_EQ(text(a), "recent: the argument name has the wrong type.");
}

TEST_F(RecordingCommands, RenameKeepsTheSavedEntryInStep) {
    make_recording(rec / "Clips" / "Clip.mp4", {.seconds = 1});
    write_bytes(rec / "Clips" / "Clip.srt", "");
    // The clash is with a file in the top folder, not in Clips, because a rename also moves the
    // recording up there.
    write_bytes(rec / "Other.mp4", "other");
    set_saved(rec / "Clips" / "Clip.mp4");

    auto a = call("recent",
                  {{"action", "rename"}, {"path", (rec / "Clips" / "Clip.mp4").string()}, {"name", "Other"}});
    EXPECT_EQ(text(a), "There's already a recording with that name.");
    // A refused rename must leave the entry pointing at the file's old place, where it still is.
    EXPECT_EQ(saved()->path, rec / "Clips" / "Clip.mp4");

    // The spaces around the name and the typed extension are dropped, so " Talk.mp4 " gives
    // Talk.mp4 and not Talk.mp4.mp4.
    a = call("recent",
             {{"action", "rename"}, {"path", (rec / "Clips" / "Clip.mp4").string()}, {"name", " Talk.mp4 "}});
    EXPECT_EQ(a.kind, "null");
    EXPECT_TRUE(fs::exists(rec / "Talk.mp4"));
    EXPECT_TRUE(fs::exists(rec / "Talk.srt"));
    EXPECT_EQ(saved()->path, rec / "Talk.mp4");
    EXPECT_EQ(saved()->name, "Talk");

    // A rename without any name is answered like one with an empty name, not as an argument error.
    a = call("recent", {{"action", "rename"}, {"path", (rec / "Talk.mp4").string()}});
    EXPECT_EQ(text(a), "A name can't be empty, end in a dot, or use \\ / : * ? \" < > |");
}

TEST_F(RecordingCommands, DeleteMovesEverythingToTheTrash) {
    make_recording(rec / "Demo.mp4", {.seconds = 1});
    // Writes both the captions and the plain text, which is why three files are looked for in the
    // Trash below.
    ASSERT_TRUE(
        vexlo::review::write_transcript(rec / "Demo.mp4", std::vector<vexlo::review::Line>{{0, 1, "hi"}}));
    make_recording(rec / "Keep.mp4", {.seconds = 1});
    // The entry names a recording other than the one deleted first, so both outcomes can be seen:
    // kept for Demo, cleared for Keep.
    set_saved(rec / "Keep.mp4");

    auto a = call("recent", {{"action", "delete"}, {"path", (rec / "Demo.mp4").string()}});
    EXPECT_EQ(a.kind, "null") << text(a);
    for (auto name : {"Demo.mp4", "Demo.srt", "Demo.txt"}) {
        SCOPED_TRACE(name);
        // A desktop Trash keeps the moved items themselves in its "files" folder.
        EXPECT_TRUE(fs::exists(trash / "files" / name));
        EXPECT_FALSE(fs::exists(rec / name));
    }
    EXPECT_TRUE(saved()); // another recording's entry stays

    a = call("recent", {{"action", "delete"}, {"path", (rec / "Keep.mp4").string()}});
    EXPECT_EQ(a.kind, "null");
    EXPECT_FALSE(saved());
}

// A name that isn't UTF-8 is listed under a key that reaches its own bytes, and every action
// taken with that key acts on that file.
TEST_F(RecordingCommands, ActionsReachAFileWhoseNameIsNotUtf8) {
    // Neither FF nor FE can occur in UTF-8, so this name can't be put into JSON as it is.
    const fs::path odd = rec / "\xff\xfe take.mp4";
    const auto trashed = trash / "files";
    const struct {
        const char* name;
        std::string command;
        // The path is left out here, since the key is known only once the loop has listed the
        // folder.
        json args;
        // Runs after the command has answered, because what counts as success differs from case to
        // case.
        std::function<void()> check;
    } cases[] = {
        {"rename",
         "recent",
         {{"action", "rename"}, {"name", "Renamed"}},
         [&] {
             EXPECT_TRUE(fs::exists(rec / "Renamed.mp4"));
             EXPECT_TRUE(fs::exists(rec / "Renamed.srt"));
             EXPECT_FALSE(fs::exists(odd));
         }},
        {"delete",
         "recent",
         {{"action", "delete"}},
         [&] {
             EXPECT_TRUE(fs::exists(trashed / odd.filename()));
             EXPECT_FALSE(fs::exists(odd));
         }},
        {"trim", "recent", {{"action", "trim"}}, [] {}},
        {"transcript_save",
         "transcript_save",
         {{"lines", json::parse(R"([[0,1,"New"]])")}},
         [&] { EXPECT_EQ(read_bytes(fs::path(odd).replace_extension("txt")), "New\r\n"); }},
        {"trim_save",
         "trim_save",
         {{"start", 1}, {"end", 2}},
         [&] { EXPECT_TRUE(fs::exists(rec / "\xff\xfe take (trimmed).mp4")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left behind, so that the listing holds exactly one
        // recording; folders such as Clips stay.
        for (const auto& entry : fs::directory_iterator(rec))
            if (entry.is_regular_file())
                fs::remove(entry.path());
        // Three seconds leave room for the trim_save case, which keeps the stretch from 1 to 2.
        make_recording(odd, {.seconds = 3});
        ASSERT_TRUE(vexlo::review::write_transcript(odd, std::vector<vexlo::review::Line>{{0, 1, "hi"}}));

        auto list = json::parse(text(call("list_recent", json::object())));
        ASSERT_EQ(list.size(), 1u);
        // Each of the two bad bytes shows as one U+FFFD. Other bad bytes would look the same, so
        // the shown name can't lead back to the file.
        EXPECT_EQ(list[0]["name"], "\ufffd\ufffd take");
        json args = c.args;
        // The key goes back exactly as listed, the way a page would send it.
        args["path"] = list[0]["path"];
        auto a = call(c.command, args);
        // Successful answers vary in kind, so the check is only that this one isn't an error.
        EXPECT_NE(a.kind, "error") << text(a);
        c.check();
    }

    // A trimmed copy's answer names it by its key too.
    make_recording(odd, {.seconds = 3});
    // The loop's last case left its "(trimmed)" copy in place, so this second copy has to take the
    // name "(trimmed 2)".
    auto a = call("trim_save", {{"path", vexlo::review::path_key(odd)}, {"start", 1}, {"end", 2}});
    EXPECT_EQ(json::parse(text(a))["path"], vexlo::review::path_key(rec / "\xff\xfe take (trimmed 2).mp4"));
}

TEST_F(RecordingCommands, TranscriptsAndTrimmedCopies) {
    make_recording(rec / "Talk.mp4", {.seconds = 4});
    const std::string path = (rec / "Talk.mp4").string();

    // A line may come as an object with named fields or as an array of start, end and text; one
    // request can mix the two.
    auto a =
        call("transcript_save",
             {{"path", path}, {"lines", json::parse(R"([{"start":0,"end":2,"text":"A"},[2.5,4,"B"]])")}});
    EXPECT_EQ(a.kind, "null");
    // The captions become running text: two lines without a full stop end up in one paragraph,
    // joined by a space.
    EXPECT_EQ(read_bytes(rec / "Talk.txt"), "A B\r\n");
    // This line has no text. The whole request is refused before anything is written, so the
    // earlier transcript survives.
    a = call("transcript_save", {{"path", path}, {"lines", json::parse(R"([{"start":0,"end":2}])")}});
    EXPECT_EQ(text(a), "transcript_save: the argument lines has the wrong type.");
    EXPECT_EQ(read_bytes(rec / "Talk.txt"), "A B\r\n");

    // The cut runs from 2 to 4. Line A ends exactly at 2 and is left out, while B, from 2.5 to 4,
    // goes into the copy's transcript.
    a = call("trim_save", {{"path", path}, {"start", 2}, {"end", 4}});
    ASSERT_EQ(a.kind, "json") << text(a);
    EXPECT_EQ(text(a),
              json({{"path", (rec / "Talk (trimmed).mp4").string()}, {"name", "Talk (trimmed)"}}).dump());
    EXPECT_EQ(read_bytes(rec / "Talk (trimmed).txt"), "B\r\n");
    // 3.4 - 3 leaves 0.4 s, just under the shortest length allowed.
    a = call("trim_save", {{"path", path}, {"start", 3}, {"end", 3.4}});
    EXPECT_EQ(text(a), "Keep at least half a second.");

    auto list = json::parse(text(call("list_recent", json::object())));
    // The original and its one copy: the refused trim added no recording, and transcript files
    // aren't listed.
    ASSERT_EQ(list.size(), 2u);
    // Compared as sets, so the test doesn't depend on the order of the list.
    EXPECT_EQ((std::set<std::string>{list[0]["name"], list[1]["name"]}),
              (std::set<std::string>{"Talk", "Talk (trimmed)"}));

    fs::remove(rec / "Talk.srt");
    // A folder in the place of the captions file makes the save fail without relying on file
    // permissions, which wouldn't stop a test run as root.
    fs::create_directory(rec / "Talk.srt");
    a = call("transcript_save", {{"path", path}, {"lines", json::array()}});
    EXPECT_EQ(text(a), "Couldn't save the transcript. Is its captions file open in another app?");
}

// What the review page asks about its recording, and how that follows a rename and a delete
// made from the bar.
TEST_F(RecordingCommands, TheReviewedRecordingFollowsRenameAndDelete) {
    vexlo::platform::desktop::MainThread::adopt(); // no window exists: nothing waits on a main loop
    // Null is the answer while no recording is under review, and the same answer must come back
    // after the delete at the end.
    EXPECT_EQ(call("trim_info", json::object()).kind, "null");

    make_recording(rec / "Talk.mp4", {.seconds = 3});
    // The lock lasts only for this statement, so it is free again when the next command needs the
    // state.
    the_app().state.lock()->trim_file = rec / "Talk.mp4";
    auto info = json::parse(text(call("trim_info", json::object())));
    EXPECT_EQ(info["path"], (rec / "Talk.mp4").string());
    EXPECT_EQ(info["name"], "Talk");
    // The encoded length needn't be exactly three seconds, hence the tolerance.
    EXPECT_NEAR(info["seconds"].get<double>(), 3.0, 0.1);
    EXPECT_TRUE(info["transcript"].is_null());
    // A copy can begin only at a key frame, and this recording of 3 s has one at the start of each
    // second.
    EXPECT_EQ(info["copyStarts"], json::parse("[0, 1, 2]")) << "the key frames a trimmed copy can begin at";

    // The text holds markup characters on purpose: after the trip through the files and the rename
    // it must come back letter for letter.
    ASSERT_TRUE(vexlo::review::write_transcript(
        rec / "Talk.mp4", std::vector<vexlo::review::Line>{{0.5, 1.5, "<b>hi</b>"}, {2, 2.5, "there"}}));
    auto a = call("recent",
                  {{"action", "rename"}, {"path", (rec / "Talk.mp4").string()}, {"name", "Talk, take two"}});
    ASSERT_EQ(a.kind, "null") << text(a);
    info = json::parse(text(call("trim_info", json::object())));
    // The page never passes a path to trim_info, so the rename itself has to update the reviewed
    // file in the state; otherwise this would still ask about the old name.
    EXPECT_EQ(info["path"], (rec / "Talk, take two.mp4").string());
    EXPECT_EQ(info["name"], "Talk, take two");
    EXPECT_EQ(info["transcript"], json::parse(R"([{"start":0.5,"end":1.5,"text":"<b>hi</b>"},
                                                  {"start":2,"end":2.5,"text":"there"}])"));

    // Another recording's rename or delete leaves the review window where it is.
    make_recording(rec / "Other.mp4", {.seconds = 1});
    EXPECT_EQ(call("recent", {{"action", "delete"}, {"path", (rec / "Other.mp4").string()}}).kind, "null");
    // Only the path decides whether a change concerns the reviewed recording, and Other.mp4 is not
    // it.
    EXPECT_EQ(json::parse(text(call("trim_info", json::object())))["name"], "Talk, take two");

    a = call("recent", {{"action", "delete"}, {"path", (rec / "Talk, take two.mp4").string()}});
    ASSERT_EQ(a.kind, "null") << text(a);
    EXPECT_EQ(call("trim_info", json::object()).kind, "null");
}

// A file that only has a recording's name shows nothing to play: the review page is told why.
TEST_F(RecordingCommands, TheReviewPageIsToldWhyAFileIsNoRecording) {
    vexlo::platform::desktop::MainThread::adopt();
    make_recording(rec / "Talk.mp4", {.seconds = 1});
    write_bytes(rec / "Empty.mp4", "");
    write_bytes(rec / "Notes.mp4", "meeting notes, not a video");
    // Opening a pipe for reading normally waits for a writer. With none, a plain open would hang
    // the test, so the check has to give up without waiting.
    ASSERT_EQ(::mkfifo((rec / "Pipe.mp4").c_str(), 0600), 0); // nothing ever writes to it
    // The output format is given outright because ffmpeg would otherwise choose MP4 from the
    // file's name. The result is a PNG picture under a recording's name.
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1",
                     "-c:v", "png", "-f", "image2pipe", (rec / "Picture.mp4").string()}));
    // Likewise real WAV sound under an .mp4 name: it is media, yet neither an MP4 nor a video.
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f",
                     "wav", (rec / "Sound.mp4").string()}));
    const struct {
        const char* file;
        const char* why; // null: none
    } cases[] = {
        {"Talk.mp4", nullptr},
        {"Picture.mp4", "This file can't be read as a recording: it holds a picture, not a video."},
        {"Empty.mp4", "This file can't be read as a recording: it's empty."},
        {"Notes.mp4", "This file can't be read as a recording: its contents aren't a video."},
        {"Sound.mp4", "This file can't be read as a recording: it isn't an MP4 video."},
        {"Gone.mp4", "This file can't be read as a recording: it isn't there any more."},
        {"Pipe.mp4", "This file can't be read as a recording: it can't be opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Setting the state directly puts even a missing file under review, which the commands
        // taking a path would refuse.
        the_app().state.lock()->trim_file = rec / c.file;
        const auto info = json::parse(text(call("trim_info", json::object())));
        // The path is reported for unreadable files as well, so the page can still say which file
        // it means.
        EXPECT_EQ(info["path"], (rec / c.file).string());
        // When a reason is expected, a missing field reads as an empty string and fails the
        // comparison instead of throwing. For a good recording the field must be absent, not just
        // empty.
        if (c.why)
            EXPECT_EQ(info.value("fileError", ""), c.why);
        else
            EXPECT_FALSE(info.contains("fileError"));
    }
}

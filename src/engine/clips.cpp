/*
 * Looks after the folders that segments live in and the channel that answers a clip request once.
 * Both ends of the channel share one ClipReplyState: the sender marks the request as taken, then
 * answers or closes, and the waiter sleeps until an answer, a close or its limit.
 */
#include "engine/clips.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/process.hpp"

namespace vexlo::engine {

namespace fs = std::filesystem;

Result<fs::path> clips_folder() {
    fs::path folder = VEXLO_TRY(ensure_data_dir()) / "clips";
    VEXLO_TRY(make_private_dir(folder));
    return folder;
}

void sweep_segment_folders(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // "<process id>-<session number>"
        const std::string name = entry.path().filename().string();
        const auto dash = name.find('-');
        if (dash == std::string::npos || !entry.is_directory(ec))
            continue;
        std::int64_t pid = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
        // The part before the dash must be a number to its last character: "412-7" gives 412,
        // while "41x-7" is left alone.
        if (error != std::errc() || end != name.data() + dash)
            continue;
        // Folders of this process stay too, since another of its sessions may be using them.
        if (pid == this_process_id() || process_running(pid))
            continue;
        fs::remove_all(entry.path(), ec);
    }
}

ClipReplySender& ClipReplySender::operator=(ClipReplySender&& other) noexcept {
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

ClipReplySender::~ClipReplySender() {
    close();
}

void ClipReplySender::close() {
    auto state = std::exchange(m_state, nullptr);
    if (!state)
        return;
    {
        std::scoped_lock hold(state->lock);
        state->closed = true;
    }
    state->changed.notify_all();
}

bool ClipReplySender::start_writing() {
    if (!m_state)
        return false;
    std::scoped_lock hold(m_state->lock);
    // given_up and writing are set under the same lock, so either the writer gets the request or
    // the requester has left, never both.
    if (m_state->given_up)
        return false;
    m_state->writing = true;
    return true;
}

void ClipReplySender::send(Result<double> answer) {
    if (!m_state)
        return;
    {
        std::scoped_lock hold(m_state->lock);
        if (!m_state->answer)
            m_state->answer = std::move(answer);
    }
    close();
}

Result<double> ClipWait::wait(std::chrono::milliseconds limit) {
    std::unique_lock hold(m_state->lock);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (m_state->answer)
            return *m_state->answer;
        if (m_state->closed)
            return fail(clips_stopped_error);
        if (m_state->writing) {
            // start_writing wakes nobody, so a waiter can still be in the timed wait below when a
            // writer takes the request. That is why a timeout counts only while writing is false;
            // otherwise the loop comes round to this wait, which has no limit.
            m_state->changed.wait(hold);
        } else if (m_state->changed.wait_until(hold, until) == std::cv_status::timeout && !m_state->writing &&
                   !m_state->answer && !m_state->closed) {
            m_state->given_up = true;
            return fail(clips_stopped_error);
        }
    }
}

std::pair<ClipReplySender, ClipWait> clip_reply_channel() {
    auto state = std::make_shared<detail::ClipReplyState>();
    return {ClipReplySender(state), ClipWait(state)};
}

} // namespace vexlo::engine

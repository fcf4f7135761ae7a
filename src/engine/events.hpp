#pragma once
// What a capture session tells its owner, over a channel with any number of senders (copies
// share one link) and one receiver. When the last sender is gone, receive() ends.
//
//     auto [sender, receiver] = event_channel();
//     options.events = sender;                       // the session keeps copies
//     while (auto event = receiver.receive()) ...    // the owner's event thread
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vexlo::engine {

// MicLost: the microphone's stream ended (the device went away); SoundLost: every sound stream
// ended (the sound server went away). The recording goes on in both.
enum class SessionEventKind { Stop, Error, SizeChanged, MicLost, SoundLost };

struct SessionEvent {
    SessionEventKind kind = SessionEventKind::Stop;
    std::string text; // Error, MicLost, SoundLost: the failure
};

namespace detail {
struct EventQueue {
    std::mutex lock; // guards events and closed
    std::condition_variable ready;
    std::deque<SessionEvent> events;
    bool closed = false;
};
struct SenderLink {
    std::shared_ptr<EventQueue> queue;
    ~SenderLink();
};
} // namespace detail

class EventSender {
  public:
    EventSender() = default;
    // Queues the event; does nothing without a channel. Any thread, never blocks for long.
    void send(SessionEvent event) const;
    explicit operator bool() const { return m_link != nullptr; }

  private:
    friend std::pair<EventSender, class EventReceiver> event_channel();
    std::shared_ptr<detail::SenderLink> m_link;
};

class EventReceiver {
  public:
    EventReceiver() = default;
    // The next event; none once every sender is gone and the queue is empty.
    std::optional<SessionEvent> receive();
    // The same, giving up after `limit` (none then too).
    std::optional<SessionEvent> receive_for(std::chrono::milliseconds limit);

  private:
    friend std::pair<EventSender, EventReceiver> event_channel();
    std::shared_ptr<detail::EventQueue> m_queue;
};

std::pair<EventSender, EventReceiver> event_channel();

} // namespace vexlo::engine

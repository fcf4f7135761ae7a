/*
 * Passes session events between threads through one shared, locked queue. Copies of a sender share
 * a link whose destructor closes the queue. The receiver still drains what was queued before it
 * gets none.
 */
#include "engine/events.hpp"

namespace vexlo::engine {

detail::SenderLink::~SenderLink() {
    if (!queue)
        return;
    {
        std::scoped_lock hold(queue->lock);
        queue->closed = true;
    }
    queue->ready.notify_all();
}

void EventSender::send(SessionEvent event) const {
    if (!m_link)
        return;
    auto& queue = *m_link->queue;
    {
        std::scoped_lock hold(queue.lock);
        queue.events.push_back(std::move(event));
    }
    queue.ready.notify_all();
}

std::optional<SessionEvent> EventReceiver::receive() {
    if (!m_queue)
        return std::nullopt;
    std::unique_lock hold(m_queue->lock);
    m_queue->ready.wait(hold, [&] { return !m_queue->events.empty() || m_queue->closed; });
    // Queued events come before the close: with two left when the last sender goes, two calls
    // return them and the third returns none.
    if (m_queue->events.empty())
        return std::nullopt;
    SessionEvent event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    return event;
}

std::optional<SessionEvent> EventReceiver::receive_for(std::chrono::milliseconds limit) {
    if (!m_queue)
        return std::nullopt;
    std::unique_lock hold(m_queue->lock);
    m_queue->ready.wait_for(hold, limit, [&] { return !m_queue->events.empty() || m_queue->closed; });
    // Empty here means a timeout or a close; the result doesn't tell which.
    if (m_queue->events.empty())
        return std::nullopt;
    SessionEvent event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    return event;
}

std::pair<EventSender, EventReceiver> event_channel() {
    auto queue = std::make_shared<detail::EventQueue>();
    EventSender sender;
    sender.m_link = std::make_shared<detail::SenderLink>();
    // The receiver gets the queue, not the link: holding the link would keep the queue from
    // closing.
    sender.m_link->queue = queue;
    EventReceiver receiver;
    receiver.m_queue = std::move(queue);
    return {std::move(sender), std::move(receiver)};
}

} // namespace vexlo::engine

#pragma once
// A page command as the desktop layer delivers it to the program's command handler.
//
// A page calls `invoke(name, args)`: a POST to vexlo://localhost/__ipc/<name> whose body is
// either JSON named arguments or raw bytes with extra headers. The handler answers through
// `reply` exactly once, from any thread; the answer is finished on the main thread and
// dropped when the calling window has gone meanwhile.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::platform::desktop {

// How many commands one window may have waiting for their answers at once. A command past it
// is answered at once with kBusySentence, so a page that sends without pause holds no more than
// this many in the program (and in its own web process) and the rest are still answered.
inline constexpr std::size_t kMaxWaitingCommands = 128;
inline constexpr std::string_view kBusySentence = "Vexlo is busy; try again.";

// One answer: its kind ("null", "json", "bytes" or "error"), content type and body.
struct Answer {
    std::string kind;
    std::string content_type;
    std::vector<std::uint8_t> body;
};

class Reply {
  public:
    // Receives the one answer, on the answering thread. The desktop layer's sink carries it to
    // the main thread and the page; tests pass their own.
    using Sink = std::move_only_function<void(Answer)>;
    explicit Reply(Sink sink);
    Reply(Reply&& other) noexcept : m_sink(std::exchange(other.m_sink, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept {
        m_sink = std::exchange(other.m_sink, nullptr);
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // A reply dropped without an answer fails the page's call rather than leaving it pending.
    ~Reply();

    void null();
    void json(nlohmann::json value);
    void json_ordered(const nlohmann::ordered_json& value); // keeps the value's key order
    void bytes(std::vector<std::uint8_t> data);
    // The page's promise is rejected with `sentence` unchanged.
    void error(std::string sentence);

  private:
    void finish(std::string kind, std::string content_type, std::vector<std::uint8_t> body);
    Sink m_sink; // empty once answered
};

struct CommandCall {
    std::string name;
    std::string window; // label of the calling window: from the web view, never from the page
    // JSON named arguments; none when the page sent a raw body.
    std::optional<nlohmann::json> args;
    std::vector<std::uint8_t> body;             // the raw body
    std::map<std::string, std::string> headers; // extra headers of a raw body, decoded
    Reply reply;
};

// Called on the main thread for every command. Returns false when it does not know the name;
// the layer then answers that the command was not found. When it returns true it has taken
// the call (it may move `call` away and answer later from another thread).
using CommandHandler = std::function<bool(CommandCall& call)>;

} // namespace vexlo::platform::desktop

#pragma once
// The page-command entry: every command a page may call, one row each in commands.cpp, with
// where it runs, whether it needs the calling window, its arguments and its body.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/app_types.hpp"
#include "base/result.hpp"
#include "platform/desktop/command.hpp"
#include "review/line.hpp"

namespace vexlo::app {

enum class ArgKind { Text, OptionalText, Number, OptionalNumber, Json, OptionalJson, HitRects, Lines };

struct ArgSpec {
    std::string_view name;
    ArgKind kind;
};

// An absent optional argument is std::monostate.
using ArgValue = std::variant<std::monostate, std::string, double, nlohmann::json, std::vector<HitRect>,
                              std::vector<review::Line>>;

// Reads one named argument of `command` from the call's JSON arguments. The error names the
// command, the argument and the reason.
[[nodiscard]] Result<ArgValue> read_arg(std::string_view command, const platform::desktop::CommandCall& call,
                                        const ArgSpec& spec);

// Every command's name in table order: what a page may invoke. Any thread.
std::vector<std::string_view> command_names();

// The desktop layer's command handler: false for a name that is not a command of the program.
// Main thread.
bool invoke_handler(platform::desktop::CommandCall& call);

} // namespace vexlo::app

#pragma once
// Every operation returns its value or one sentence meant for the user.
//
//     [[nodiscard]] Result<Picture> load(const std::string& path);
//     auto picture = load(path);
//     if (!picture) return fail(picture.error());
#include <expected>
#include <string>
#include <utility>

namespace vexlo {

template <typename T> using Result = std::expected<T, std::string>;

// The failure side of a Result, so call sites read `return fail("That snip isn't there any more.");`.
inline std::unexpected<std::string> fail(std::string sentence) {
    return std::unexpected<std::string>(std::move(sentence));
}

} // namespace vexlo

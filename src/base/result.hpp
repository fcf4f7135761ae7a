#pragma once
// Every operation returns its value or one sentence meant for the user.
//
//     [[nodiscard]] Result<Picture> load(const std::string& path);
//     auto picture = load(path);
//     if (!picture) return fail(picture.error());
//     VEXLO_TRY(save(*picture, copy_path));   // the same for a step whose sentence passes on as it is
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

// Passes a failed Result on: gives the value of `expr` (a Result; nothing for Result<void>), or
// makes the enclosing function, which returns a Result, return its sentence unchanged. A GNU
// statement expression, as GCC and Clang have them; not nested in itself.
#define VEXLO_TRY(expr)                                                                                      \
    __extension__({                                                                                          \
        auto vexlo_try_result_ = (expr);                                                                     \
        if (!vexlo_try_result_)                                                                              \
            return ::vexlo::fail(std::move(vexlo_try_result_).error());                                      \
        *std::move(vexlo_try_result_);                                                                       \
    })

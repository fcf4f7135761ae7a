#include "base/geometry.hpp"

namespace vexlo {

Rect intersect(const Rect& a, const Rect& b) {
    Rect out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
    if (out.empty())
        return {};
    return out;
}

} // namespace vexlo

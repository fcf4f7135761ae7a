#pragma once
// A view of a picture's pixels that someone else owns: how pixels are handed from one part of
// the program to another (a capture to the frame ring, a ring slot to the encoder, a frame to
// the click marks, a snip to text recognition) without being copied. The owner says how long
// the pixels stay valid; rows run top to bottom, `stride_bytes` apart.
//
//     PixelView frame{data, 1920, 1080, 1920 * 4};          // BGRx unless told otherwise
//     PixelView rgb{bytes.data(), w, h, w * 3, PixelFormat::Rgb};
#include <cstdint>
#include <type_traits>

namespace vexlo {

enum class PixelFormat : std::uint8_t {
    Bgrx, // blue, green, red, unused: captured frames and what the encoder takes
    Rgba, // red, green, blue, straight alpha: snips and picture files
    Rgb,  // red, green, blue: what text recognition reads
};

constexpr std::uint32_t bytes_per_pixel(PixelFormat format) {
    return format == PixelFormat::Rgb ? 3 : 4;
}

// `Byte` is const for pixels only read, plain for pixels drawn into.
template <typename Byte> struct BasicPixelView {
    Byte* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride_bytes = 0;
    PixelFormat format = PixelFormat::Bgrx;

    Byte* row(std::uint32_t y) const { return data + std::size_t{y} * stride_bytes; }

    // Pixels that may be drawn into may also be only read.
    operator BasicPixelView<const Byte>() const requires(!std::is_const_v<Byte>) {
        return {data, width, height, stride_bytes, format};
    }
};

using PixelView = BasicPixelView<const std::uint8_t>;
using MutablePixelView = BasicPixelView<std::uint8_t>;

// A planar 4:2:0 picture (Y at full size, U and V at half width and height, rounded up), BT.709
// limited range: how decoded video moves to the caption painter and back to the encoder
// without a round trip through BGRx. Planes are Y, U, V.
struct Yuv420View {
    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    std::uint32_t strides[3] = {0, 0, 0};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace vexlo

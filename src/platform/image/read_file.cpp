#include <array>
#include <memory>
#include <unistd.h>

#include "base/files.hpp"
#include "platform/image/codec.hpp"

namespace vexlo::platform::image {

namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A picture file holds no more than this: a screen-sized PNG is tens of megabytes.
constexpr std::uint64_t max_file_bytes = 1ull << 30;

Result<Pixels> read_picture(const std::filesystem::path& path, std::optional<std::uint32_t> thumb_side) {
    auto opened = open_regular_file(path, max_file_bytes, Links::Refuse);
    if (!opened || !*opened)
        return fail(cant_open_text);
    const std::uint64_t bytes = (*opened)->bytes();
    const int fd = (*opened)->release();
    std::unique_ptr<std::FILE, CloseFile> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return fail(cant_open_text);
    }

    std::array<unsigned char, 8> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    std::rewind(file.get());
    constexpr std::array<unsigned char, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == head.size() && head == png_signature)
        return detail::read_png(file.get(), bytes, thumb_side);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return detail::read_jpeg(file.get(), thumb_side);
    return fail(cant_open_text);
}

} // namespace

Result<Pixels> read_picture_file(const std::filesystem::path& path) {
    return read_picture(path, std::nullopt);
}

Result<Pixels> read_picture_thumbnail(const std::filesystem::path& path, std::uint32_t max_side) {
    return read_picture(path, max_side);
}

} // namespace vexlo::platform::image

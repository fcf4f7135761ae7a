#include <array>
#include <memory>
#include <sys/stat.h>

#include "platform/image/codec.hpp"

namespace vexlo::platform::image {

namespace {
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
} // namespace

Result<Pixels> read_picture_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    if (!file || ::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(cant_open_text);

    std::array<unsigned char, 8> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    std::rewind(file.get());
    constexpr std::array<unsigned char, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == head.size() && head == png_signature)
        return detail::read_png(file.get(), static_cast<std::uint64_t>(info.st_size));
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return detail::read_jpeg(file.get());
    return fail(cant_open_text);
}

} // namespace vexlo::platform::image

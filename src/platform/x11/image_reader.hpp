#pragma once
// Reading a drawable's pixels into images a Capture keeps, for the capture files of this layer.
// Used by the one thread that uses the Capture's connection.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/x11/capture.hpp"

namespace vexlo::platform::x11 {

// Reads pictures into shared-memory images taken in turn, so a picture stays as it was read for
// the next stable_reads reads. Without XShm (a remote server) each read is a plain one that
// replaces the one before.
class ImageReader {
  public:
    explicit ImageReader(Display* d) : m_display(d), m_shm(XShmQueryExtension(d)) {}
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // The part read, 32 bits a pixel, owned by the reader; none when the read failed.
    XImage* read(Drawable from, int x, int y, std::uint32_t w, std::uint32_t h, int depth, Visual* visual);

    // Whether the last picture read stays intact for the next stable_reads reads.
    bool stable() const { return m_stable; }

  private:
    static XImage* usable(XImage* image) { return image && image->bits_per_pixel == 32 ? image : nullptr; }

    struct Image {
        XImage* image = nullptr;
        bool in_shm = false;
        XShmSegmentInfo segment{};
        std::uint32_t w = 0, h = 0;
        int depth = 0;
        Visual* visual = nullptr;

        // Makes this a shared-memory image of the size asked; false (and `shm` off when the
        // server can't attach it) when it can't be.
        bool ensure_shm(Display* d, std::uint32_t w_, std::uint32_t h_, int depth_, Visual* visual_,
                        bool& shm);
        void release(Display* d);
    };

    Display* m_display;
    bool m_shm;
    bool m_stable = false;
    std::array<Image, stable_reads + 1> m_images;
    std::size_t m_next = 0;
    Image m_plain; // the last plain read
};

} // namespace vexlo::platform::x11

/*
 * Copies a rectangle of a drawable into an XImage, through shared memory while that works and
 * through a plain XGetImage otherwise. A read takes the next image of a ring, rebuilds it if its
 * shape no longer fits, and falls through to the plain path in the same call when it can't be
 * built. The caller gets a borrowed pointer, which later reads overwrite or free.
 */
#include "platform/x11/image_reader.hpp"

#include <X11/Xutil.h>
#include <algorithm>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/display.hpp"

namespace vexlo::platform::x11 {

ImageReader::~ImageReader() {
    for (auto& image : m_images)
        image.release(m_display);
    m_plain.release(m_display);
}

XImage* ImageReader::read(Drawable from, int x, int y, std::uint32_t w, std::uint32_t h, int depth,
                          Visual* visual) {
    if (m_shm) {
        Image& next = m_images[m_next];
        if (next.ensure_shm(m_display, w, h, depth, visual, m_shm)) {
            // With stable_reads at 2 there are three slots, used 0, 1, 2, 0: the picture in slot 0
            // survives two more reads and the third overwrites it.
            m_next = (m_next + 1) % m_images.size();
            m_stable = true;
            ReplyTrap trap(m_display); // a failed read comes back in place of its reply
            if (XShmGetImage(m_display, from, next.image, x, y, AllPlanes) && !trap.failed())
                return usable(next.image);
            return nullptr;
        }
    }
    m_stable = false;
    // Ends the previous plain picture even if the new read then fails.
    m_plain.release(m_display);
    ReplyTrap trap(m_display);
    m_plain.image = XGetImage(m_display, from, x, y, w, h, AllPlanes, ZPixmap);
    if (!m_plain.image || trap.failed())
        return nullptr;
    return usable(m_plain.image);
}

bool ImageReader::Image::ensure_shm(Display* d, std::uint32_t w_, std::uint32_t h_, int depth_,
                                    Visual* visual_, bool& shm) {
    if (image && in_shm && w == w_ && h == h_ && depth == depth_ && visual == visual_)
        return true;
    release(d);
    image = XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment, w_, h_);
    if (!image)
        return false;
    std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * h_;
    // shmget refuses a new segment of zero bytes, hence at least 1.
    segment.shmid = shmget(IPC_PRIVATE, std::max<std::size_t>(bytes, 1), IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        image = nullptr;
        shm = false;
        return false;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    ErrorTrap trap(d);
    XShmAttach(d, &segment);
    bool attached = !trap.failed();
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    // Set before the attach result is looked at, so that release also unmaps the segment when the
    // attach failed.
    in_shm = true;
    w = w_, h = h_, depth = depth_, visual = visual_;
    if (!attached) {
        release(d);
        shm = false; // a remote server: plain reads from now on
        return false;
    }
    return true;
}

void ImageReader::Image::release(Display* d) {
    if (!image)
        return;
    if (in_shm) {
        ErrorTrap trap(d);
        XShmDetach(d, &segment);
        trap.failed();
        shmdt(segment.shmaddr);
        // The pixels lived in the mapping just dropped, so the pointer must not outlast it.
        image->data = nullptr;
    }
    XDestroyImage(image);
    image = nullptr;
    in_shm = false;
}

} // namespace vexlo::platform::x11

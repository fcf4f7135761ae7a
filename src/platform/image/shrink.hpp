#pragma once
// Shrinking a picture while it is decoded: each pixel read is added to the one thumbnail pixel
// it falls in, so a large picture never needs more than its thumbnail and one row in memory.
// Pixels may come in any order (an interlaced PNG sends them in seven passes).
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/image/codec.hpp"

namespace vexlo::platform::image {

class Shrinker {
  public:
    // A w × h picture (both at least 1) shrunk to fit max_w × max_h, keeping its shape; one that
    // fits keeps its size. A thumbnail is at least one pixel a side.
    Shrinker(std::uint64_t w, std::uint64_t h, std::uint32_t max_w, std::uint32_t max_h) : m_sw(w), m_sh(h) {
        max_w = std::max(max_w, 1u);
        max_h = std::max(max_h, 1u);
        m_dw = std::min<std::uint64_t>(w, max_w);
        m_dh = std::min<std::uint64_t>(h, max_h);
        if (w > max_w || h > max_h) {
            if (w * max_h >= h * max_w)
                m_dh = std::max<std::uint64_t>(1, (h * max_w + w / 2) / w);
            else
                m_dw = std::max<std::uint64_t>(1, (w * max_h + h / 2) / h);
        }
        m_fits = m_dw == w && m_dh == h;
        if (m_fits)
            m_plain.rgba.resize(w * h * 4);
        else
            m_sums.assign(m_dw * m_dh * 4, 0);
    }

    // Adds the RGBA pixel at (x, y) of the picture.
    void add(std::uint64_t x, std::uint64_t y, const std::uint8_t* px) {
        if (m_fits) { // kept as it is, the colour of clear pixels included
            std::copy_n(px, 4, m_plain.rgba.data() + (y * m_sw + x) * 4);
            return;
        }
        // The thumbnail pixel whose source span [o·sw/dw, (o+1)·sw/dw) holds x, and the same for y.
        const std::uint64_t ox = ((x + 1) * m_dw - 1) / m_sw, oy = ((y + 1) * m_dh - 1) / m_sh;
        std::uint64_t* sum = m_sums.data() + (oy * m_dw + ox) * 4;
        for (int c = 0; c < 3; ++c)
            sum[c] += std::uint64_t{px[c]} * px[3]; // weighted by alpha, so clear pixels add no colour
        sum[3] += px[3];
    }

    // The thumbnail: the area average of each pixel's span, alpha weighted. Call once.
    Pixels finish() {
        if (m_fits) {
            m_plain.w = static_cast<std::uint32_t>(m_sw);
            m_plain.h = static_cast<std::uint32_t>(m_sh);
            return std::move(m_plain);
        }
        Pixels out;
        out.w = static_cast<std::uint32_t>(m_dw);
        out.h = static_cast<std::uint32_t>(m_dh);
        out.rgba.resize(m_sums.size());
        for (std::uint64_t oy = 0; oy < m_dh; ++oy) {
            const std::uint64_t rows = (oy + 1) * m_sh / m_dh - oy * m_sh / m_dh;
            for (std::uint64_t ox = 0; ox < m_dw; ++ox) {
                const std::uint64_t count = rows * ((ox + 1) * m_sw / m_dw - ox * m_sw / m_dw);
                const std::uint64_t* sum = m_sums.data() + (oy * m_dw + ox) * 4;
                std::uint8_t* d = out.rgba.data() + (oy * m_dw + ox) * 4;
                const std::uint64_t alpha = sum[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha);
                d[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
            }
        }
        return out;
    }

  private:
    std::uint64_t m_sw, m_sh, m_dw, m_dh;
    bool m_fits = false;
    Pixels m_plain;                    // a picture that fits already
    std::vector<std::uint64_t> m_sums; // per thumbnail pixel: red, green, blue (× alpha), alpha
};

} // namespace vexlo::platform::image

#pragma once

#include "sharing/props/bitmap.h"

#include <cstdint>
#include <fstream>
#include <string>

// Pictures the tests draw themselves.
namespace picturetest {

// Four quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
inline TBitmap Quadrants(int width, int height) {
    TBitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            b.SetPixel(x, y, bottom ? (right ? 0xFFFFFFu : 0xFF0000u) : (right ? 0x00FF00u : 0x0000FFu));
        }
    return b;
}

inline std::string WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// True when every channel of the colours differs by at most tolerance.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

} // namespace picturetest

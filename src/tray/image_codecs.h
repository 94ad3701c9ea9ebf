#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo {

// An image of 8-bit RGBA pixels, rows top to bottom without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// PNG (and anything else the decoder reads) to RGBA; nothing when it cannot.
std::optional<RgbaImage> decodePng(std::string_view bytes);

// Resamples the whole image into width x height with a Catmull-Rom kernel,
// widened when reducing so that every source pixel contributes.
RgbaImage resampleCatmullRom(const RgbaImage& source, int width, int height);

// The image as a PNG file with the encoder's default settings; empty on failure.
std::vector<std::uint8_t> encodePng(const RgbaImage& image);

}  // namespace velmo

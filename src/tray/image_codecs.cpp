// The one home of the image library's code: decoder, resampler and encoder
// are compiled here and nowhere else.
#include "tray/image_codecs.h"

#include <climits>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace velmo {
namespace {

constexpr int kRgba = 4;

void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::optional<RgbaImage> decodePng(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &width, &height, &channels, kRgba);
  if (pixels == nullptr) return std::nullopt;
  RgbaImage image{width, height, {}};
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgba);
  stbi_image_free(pixels);
  return image;
}

RgbaImage resampleCatmullRom(const RgbaImage& source, int width, int height) {
  // Starts fully transparent; the resampler covers every pixel.
  RgbaImage target{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * kRgba), 0)};
  // Colours are weighted by their alpha (a transparent pixel's colour does not
  // bleed into its neighbours) and resampled as stored, without a gamma
  // conversion, so a flat colour stays that colour.
  stbir_resize_uint8_generic(source.pixels.data(), source.width, source.height, source.width * kRgba,
                             target.pixels.data(), width, height, width * kRgba, kRgba, 3, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  return target;
}

std::vector<std::uint8_t> encodePng(const RgbaImage& image) {
  std::vector<std::uint8_t> png;
  if (stbi_write_png_to_func(appendBytes, &png, image.width, image.height, kRgba, image.pixels.data(),
                             image.width * kRgba) == 0) {
    return {};
  }
  return png;
}

}  // namespace velmo

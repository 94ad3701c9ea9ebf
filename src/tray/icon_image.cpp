#include "tray/icon_image.h"

#include "tray/icon_picture.h"
#include "tray/image_codecs.h"

namespace velmo {
namespace {

constexpr int kIconSide = 32;
constexpr std::uint32_t kHeaderSize = 22;

void put16(IconBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(IconBytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// An ICO with one directory entry whose image is a PNG: Windows reads the
// PNG's own header for the size and depth, the entry only has to agree.
IconBytes icoHolding(const std::vector<std::uint8_t>& png) {
  IconBytes ico;
  ico.reserve(kHeaderSize + png.size());
  put16(ico, 0);  // reserved
  put16(ico, 1);  // an icon, not a cursor
  put16(ico, 1);  // one image
  ico.push_back(kIconSide);
  ico.push_back(kIconSide);
  ico.push_back(0);  // no palette
  ico.push_back(0);  // reserved
  put16(ico, 1);     // colour planes
  put16(ico, 32);    // bits per pixel
  put32(ico, static_cast<std::uint32_t>(png.size()));
  put32(ico, kHeaderSize);
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

}  // namespace

IconBytes iconBytesFrom(std::string_view picture) {
  std::optional<RgbaImage> decoded = decodePng(picture);
  if (!decoded) return {};
  std::vector<std::uint8_t> png = encodePng(resampleCatmullRom(*decoded, kIconSide, kIconSide));
  if (png.empty()) return {};
  return icoHolding(png);
}

IconBytes getIconBytes() { return iconBytesFrom(storedIconPicture()); }

}  // namespace velmo

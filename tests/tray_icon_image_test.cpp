// The tray icon: the stored picture reduced to 32 x 32 inside a one-image ICO.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/program_icon_file.h"
#include "tray/icon_image.h"
#include "tray/icon_picture.h"
#include "tray/image_codecs.h"

namespace velmo {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// A 6-byte ICO directory plus one 16-byte entry; the PNG follows directly.
constexpr std::size_t kHeaderSize = 22;
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow
// a signed int. The bytes 16 00 00 00 give 22.
std::uint32_t le32(const IconBytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string pngOf(const IconBytes& ico) { return {ico.begin() + kHeaderSize, ico.end()}; }

Rgba pixelAt(const RgbaImage& image, int x, int y) {
  // Rows lie one after another without padding, four bytes a pixel: (4, 29) in a 32-wide image
  // starts at (29 * 32 + 4) * 4 = 3728.
  std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// A picture made of two colours, split down the middle.
std::string splitPicture(int side, Rgba left, Rgba right) {
  RgbaImage image{side, side, {}};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // With side 256, columns 0 to 127 take the left colour and 128 to 255 the right.
      const Rgba& c = x < side / 2 ? left : right;
      image.pixels.insert(image.pixels.end(), c.begin(), c.end());
    }
  }
  return asText(encodePng(image));
}

RgbaImage decodedIcon(const IconBytes& ico) {
  std::optional<RgbaImage> image = decodePng(pngOf(ico));
  // A PNG that cannot be decoded fails the test here, and the caller gets an empty image.
  EXPECT_TRUE(image.has_value());
  return image.value_or(RgbaImage{});
}

::testing::AssertionResult closeTo(Rgba got, Rgba want) {
  for (std::size_t i = 0; i < 4; ++i) {
    // One step of rounding is allowed per channel. The subtraction is done in int so that a
    // smaller got value gives a negative difference instead of wrapping.
    if (std::abs(int(got[i]) - int(want[i])) > 1) {
      return ::testing::AssertionFailure() << "channel " << i << ": got " << int(got[i]) << ", want " << int(want[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(TrayIconImage, HeaderAndLengthFieldFrameOnePngImage) {
  IconBytes ico = getIconBytes();
  ASSERT_GT(ico.size(), kHeaderSize + kPngSignature.size());

  const std::vector<std::uint8_t> fixed = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x20,
                                           0x20, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(ico.begin(), ico.begin() + 14), fixed);
  // The length field counts the PNG alone, without the 22 bytes in front of it.
  EXPECT_EQ(le32(ico, 14), ico.size() - kHeaderSize);
  // 0x16 is 22, the same offset at which pngOf starts reading.
  EXPECT_EQ(std::vector<std::uint8_t>(ico.begin() + 18, ico.begin() + 22), (std::vector<std::uint8_t>{0x16, 0, 0, 0}));
  EXPECT_EQ(pngOf(ico).substr(0, kPngSignature.size()), kPngSignature);
}

TEST(TrayIconImage, StoredPictureIsALargePalettePngAndReducesToThirtyTwoPixels) {
  std::string_view picture = storedIconPicture();
  // 33 bytes are the 8-byte signature and the complete 25-byte IHDR chunk, so the fixed positions
  // read below, up to 25, are in range.
  ASSERT_GT(picture.size(), 33u);
  EXPECT_EQ(picture.substr(0, 8), kPngSignature);
  EXPECT_EQ(picture.substr(12, 4), "IHDR");
  // The explicit length keeps the zero bytes, at which a plain literal would end. PNG numbers are
  // big-endian: 00 00 08 00 is 2048.
  EXPECT_EQ(picture.substr(16, 8), std::string_view("\0\0\x08\0\0\0\x08\0", 8)) << "2048 x 2048";
  EXPECT_EQ(picture[24], 8) << "bit depth";
  EXPECT_EQ(picture[25], 3) << "colour type: palette";

  RgbaImage icon = decodedIcon(getIconBytes());
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // Transparent around the emblem, the register's navy at the bottom.
  EXPECT_EQ(pixelAt(icon, 0, 0)[3], 0);
  EXPECT_EQ(pixelAt(icon, 31, 0)[3], 0);
  EXPECT_TRUE(closeTo(pixelAt(icon, 4, 29), {0x1F, 0x3A, 0x5F, 0xFF}));
}

struct ColourCase {
  const char* label;
  Rgba left;
  Rgba right;
};

class TrayIconColours : public ::testing::TestWithParam<ColourCase> {};

// Every target pixel's weights add up to one, so a uniform picture gives
// exactly its colour and each half of a split picture keeps its own; only the
// few columns whose kernel reaches across the split mix the two.
TEST_P(TrayIconColours, ReducedPictureKeepsTheColoursWhereTheyWere) {
  const ColourCase& c = GetParam();
  // Reducing 256 to 32 maps eight source columns to one, so the split at 128 falls between target
  // columns 15 and 16. The nearest columns checked are 13 and 18, which leaves the mixed ones out.
  RgbaImage icon = decodedIcon(iconBytesFrom(splitPicture(256, c.left, c.right)));
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x : {0, 5, 13}) EXPECT_TRUE(closeTo(pixelAt(icon, x, y), c.left)) << "x " << x << " y " << y;
    for (int x : {18, 26, 31}) EXPECT_TRUE(closeTo(pixelAt(icon, x, y), c.right)) << "x " << x << " y " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, TrayIconColours,
                         ::testing::Values(ColourCase{"uniform_amber", {0xF2, 0xA5, 0x41, 255}, {0xF2, 0xA5, 0x41, 255}},
                                           ColourCase{"uniform_half_transparent", {10, 200, 30, 128}, {10, 200, 30, 128}},
                                           ColourCase{"red_left_blue_right", {255, 0, 0, 255}, {0, 0, 255, 255}},
                                           ColourCase{"navy_left_transparent_right", {0x1F, 0x3A, 0x5F, 255}, {0, 0, 0, 0}}),
                         testing::LabelAsName());

TEST(TrayIconImage, PictureThatIsNotAPngGivesNoIcon) {
  const std::string picture(storedIconPicture());
  // The cut picture still has its whole signature and header, so it has to be refused for the data
  // that is missing after them. The jpeg literal needs its length of 11 because it contains zero
  // bytes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"text", "not a picture"},
      {"png cut after its header", picture.substr(0, 100)},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(200, '\0')},
      {"signature only", kPngSignature},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(iconBytesFrom(bytes).empty());
  }
}

// The program file's icon (a Windows resource) is the tray icon's own PNG: a
// changed picture needs its file made again.
TEST(TrayIconImage, ProgramFileIconIsTheTrayIcon) {
  std::string tray = pngOf(getIconBytes());
  std::string_view file = testing::programIconFile();
  if (tray == file) return;
  std::filesystem::path fresh = std::filesystem::temp_directory_path() / "program_icon.png";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // failure message asks for it to be copied.
  std::ofstream(fresh, std::ios::binary) << tray;
  ADD_FAILURE() << "src/tray/program_icon.png differs from the tray icon; copy " << fresh.string() << " over it";
}

}  // namespace
}  // namespace velmo

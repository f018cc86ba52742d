// The program's pictures and sound, read from res/ by path: the sizes, colour
// depth and sample format the dialogs and the package rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Checks the bytes of the picture and sound files and the lists that name them. Slurp loads a file
// whole into a string, Le and Be32 decode header fields from it, and the tests compare these with
// fixed figures. A file that cannot be opened comes back as an empty string, so the bitmap, sound
// and icon tests assert a minimum size before they decode.
const std::string kRes = std::string(TOLVANE_TEST_DATA) + "/../../res/";

std::string Slurp(const std::string& name) {
  std::ifstream f(kRes + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Works from the highest byte down, so the bytes 22 56 (hex) give 0x5622 = 22050. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the others, and at() throws
// past the end.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}
uint32_t Be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}

struct BmpCase {
  const char* file;
  uint32_t width;
  uint32_t height;
};

TEST(Resources, BitmapsAreSixteenColourDibsOfTheirSize) {
  for (const BmpCase& c : {BmpCase{"images/tolvane.bmp", 64, 64}, BmpCase{"images/kaldor.bmp", 296, 34}}) {
    SCOPED_TRACE(c.file);
    const std::string b = Slurp(c.file);
    ASSERT_GE(b.size(), 14u + 40u + 64u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(Le(b, 2, 4), b.size());
    const uint32_t offset = Le(b, 10, 4);
    EXPECT_EQ(Le(b, 14, 4), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(Le(b, 18, 4), c.width);
    EXPECT_EQ(Le(b, 22, 4), c.height);  // positive: bottom-up rows
    EXPECT_EQ(Le(b, 26, 2), 1u);        // planes
    EXPECT_EQ(Le(b, 28, 2), 4u);        // bits per pixel: 16 colours
    EXPECT_EQ(Le(b, 30, 4), 0u);        // uncompressed
    // 0 stands for the full palette of the bit depth, which is 16 entries at 4 bits.
    const uint32_t colours = Le(b, 46, 4);
    EXPECT_TRUE(colours == 16 || colours == 0) << colours;
    EXPECT_EQ(offset, 14u + 40u + 16u * 4u);
    // Rows are padded to 4 bytes: 296 pixels are 1184 bits, (1184 + 31) / 32 = 37 words, so 148
    // bytes a row and 5032 for 34 rows.
    const uint32_t rowBytes = (c.width * 4 + 31) / 32 * 4;
    EXPECT_EQ(b.size() - offset, rowBytes * c.height);
  }
}

TEST(Resources, BeeperIsMonoEightBitPcmAt22050WithItsSampleCount) {
  const std::string w = Slurp("sounds/beeper.wav");
  ASSERT_GE(w.size(), 12u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 4), "WAVE");
  EXPECT_EQ(Le(w, 4, 4), w.size() - 8);
  bool haveFmt = false;
  uint32_t dataBytes = 0;
  size_t at = 12;
  while (at + 8 <= w.size()) {
    const std::string id = w.substr(at, 4);
    const uint32_t size = Le(w, at + 4, 4);
    // Ends the test on a chunk that claims more than the file holds; the sample loop below indexes
    // w unchecked and relies on it.
    ASSERT_LE(at + 8 + size, w.size()) << id;
    if (id == "fmt ") {
      haveFmt = true;
      EXPECT_EQ(Le(w, at + 8, 2), 1u);       // PCM
      EXPECT_EQ(Le(w, at + 10, 2), 1u);      // mono
      EXPECT_EQ(Le(w, at + 12, 4), 22050u);  // samples per second
      EXPECT_EQ(Le(w, at + 16, 4), 22050u);  // bytes per second
      EXPECT_EQ(Le(w, at + 20, 2), 1u);      // block align
      EXPECT_EQ(Le(w, at + 22, 2), 8u);      // bits per sample
    } else if (id == "data") {
      dataBytes = size;
      // Not silence: the samples swing around the unsigned 8-bit midpoint.
      int lo = 255, hi = 0;
      for (uint32_t i = 0; i < size; ++i) {
        const int s = static_cast<uint8_t>(w[at + 8 + i]);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
      EXPECT_LT(lo, 128 - 40);
      EXPECT_GT(hi, 128 + 40);
    }
    // A data chunk of 36723 bytes is odd, so one pad byte follows that its size field does not
    // count.
    at += 8 + size + (size % 2);  // chunks are word-aligned
  }
  EXPECT_TRUE(haveFmt);
  EXPECT_EQ(dataBytes, 36723u);
}

TEST(Resources, IconIsASquarePng) {
  const std::string p = Slurp("images/tolvane-icon.png");
  // 8 bytes of signature plus the 25-byte IHDR chunk: length, type, 13 bytes of data and CRC.
  ASSERT_GE(p.size(), 33u);
  EXPECT_EQ(p.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(p.substr(12, 4), "IHDR");
  const uint32_t width = Be32(p, 16), height = Be32(p, 20);
  EXPECT_EQ(width, height);
  EXPECT_TRUE(width == 64 || width == 128 || width == 256) << width;
}

TEST(Resources, QrcFilesNameEveryResource) {
  const std::string images = Slurp("images.qrc");
  for (const char* f :
       {"images/tolvane-icon.png", "images/tolvane.bmp", "images/kaldor.bmp", "sounds/beeper.wav"})
    EXPECT_NE(images.find(std::string("<file>") + f + "</file>"), std::string::npos) << f;
  const std::string dialogs = Slurp("dialogs.qrc");
  for (const char* f : {"layouts/setup.dlg", "layouts/log.dlg", "layouts/about.dlg"})
    EXPECT_NE(dialogs.find(std::string("<file>") + f + "</file>"), std::string::npos) << f;
}

}  // namespace

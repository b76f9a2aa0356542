// The code page 437 table against the C library's own converter, which
// we did not write.
#include "console/cp437.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// What glibc's iconv makes of the bytes, or empty when it has no CP437.
std::string IconvToUtf8(const std::string& cp437) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "";
  std::string utf8(4 * cp437.size(), '\0');
  char* in = const_cast<char*>(cp437.data());
  std::size_t in_left = cp437.size();
  char* out = utf8.data();
  std::size_t out_left = utf8.size();
  const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return "";
  utf8.resize(utf8.size() - out_left);
  return utf8;
}

TEST(Cp437Test, EveryByteBecomesWhatIconvMakesOfIt) {
  if (IconvToUtf8("A").empty()) GTEST_SKIP() << "this C library's iconv has no CP437";
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    std::string ours;
    console::AppendCp437AsUtf8(one.data(), one.size(), &ours);
    EXPECT_EQ(ours, IconvToUtf8(one)) << "byte 0x" << std::hex << byte;
  }
}

// The texts the program writes most: the help screen's box, the
// e-diaeresis, and the controls of a console stream left alone.
TEST(Cp437Test, BoxLettersAndControlsOfAConsoleLine) {
  const std::string cp437 =
      "\xDA\xC4\xBF\xB3\xC0\xD9 cre\x89"
      "eren\tCaf\x82\r\n\x1b[?25l\x7f";
  std::string utf8;
  console::AppendCp437AsUtf8(cp437.data(), cp437.size(), &utf8);
  EXPECT_EQ(utf8, "┌─┐│└┘ creëeren\tCafé\r\n\x1b[?25l\x7f");
  EXPECT_EQ(console::Cp437CodePoint(0xFF), U'\u00A0');
  EXPECT_EQ(console::Cp437CodePoint(0x9E), U'\u20A7');
}

}  // namespace

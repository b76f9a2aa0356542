// Index files that lie: every one is refused with a negative status and a
// message naming the file, never a crash, a hang or a read out of bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "xbase/mdx.h"
#include "xbase/mdx_util.h"
#include "xbase/status.h"

namespace {

// Reads four bytes, lowest first: 10 02 00 00 (hex) gives 0x210, which is 528. The loop starts at
// the highest byte and shifts. Without the cast to unsigned char, a byte of 0x80 or more would be
// sign-extended and set all the bits above it.
std::uint32_t U32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The reverse of U32. It overwrites four bytes in place and never grows the string, so at + 3 must
// lie inside it.
void PutU32(std::string* bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// Keeps the low 16 bits only, low byte first: 3000 (0x0BB8) is stored as B8 0B.
void PutU16(std::string* bytes, std::size_t at, unsigned value) {
  (*bytes)[at] = static_cast<char>(value);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

// A sound index: tag NUMMER with 200 keys under a root, tag SEEN one leaf.
std::string SoundIndex(const std::string& dir) {
  // The checks here are EXPECT and not ASSERT, because ASSERT can only be used in a function
  // returning void. A failure therefore still returns whatever bytes were written, and callers
  // that index into them must check the size first.
  xbase::MdxFile index;
  std::string path = dir + "/GOOD.MDX";
  EXPECT_EQ(index.Create(path, "GOOD",
                         {{"NUMMER", "TELEFOONNR", "", 'C', 16, false, false},
                          {"SEEN", "SEEN", "", 'D', 8, false, false}},
                         0x1B),
            xbase::kOk);
  std::string keys;
  std::vector<std::uint32_t> records;
  for (std::uint32_t i = 1; i <= 200; ++i) {
    // All numbers have seven digits, from 010-1000037 to 010-1007400, so the keys are made in
    // ascending order. They lie end to end, 16 bytes each, with the record of each key at the same
    // position in records.
    keys += mdxtest::PadKey("010-" + std::to_string(1000000 + i * 37), 16);
    records.push_back(i);
  }
  EXPECT_EQ(index.TagAt(0)->Build(keys.data(), records.data(), records.size()), xbase::kOk);
  // No length is passed: the tag was created with keys of 8 bytes, and the literal supplies eight.
  EXPECT_EQ(index.TagAt(1)->Insert("\0\0\0\0\0\0\0\0", 1), xbase::kOk);
  // The bytes are read back from disk below, so everything must be written out first.
  EXPECT_EQ(index.Flush(), xbase::kOk);
  index.Close();
  return mdxtest::ReadFile(path);
}

// Offsets in the file of the first two tag table entries, 32 bytes apart. Each begins with the
// page number of its tag's header.
constexpr std::size_t kTag1Slot = 544;
constexpr std::size_t kTag2Slot = 576;
// Page numbers count units of 512 bytes, so an entry holding 4 points at byte 2048. The result is
// a byte offset, unlike that of RootPage, which callers must still multiply by 512.
std::size_t TagHeader(const std::string& bytes, std::size_t slot) { return U32(bytes, slot) * 512; }
std::uint32_t RootPage(const std::string& bytes, std::size_t slot) {
  return U32(bytes, TagHeader(bytes, slot));
}

// One way to spoil a sound index. The function gets a private copy of the bytes and changes it in
// place; what identifies the case in a failure.
struct BadCase {
  const char* what;
  std::function<void(std::string*)> spoil;
};

// Offsets used below: in the file header, 20 and 22 hold the block size in pages and in bytes, 28
// the tag count, 32 the pages in the file. In a tag header, 0 is the root page, 9 the key type, 12
// the key length, 14 the maximum of keys and 18 the size of a key record. A node has its count at
// 0 and its entries from 8 on, 20 bytes each for a 16-byte key. So 50 entries end at 1008 and fit
// a block of 1024, while 51 would end at 1028.
const BadCase kBadCases[] = {
    {"empty file", [](std::string* b) { b->clear(); }},
    {"cut inside the header", [](std::string* b) { b->resize(1000); }},
    {"cut after the tag table", [](std::string* b) { b->resize(2048); }},
    {"cut inside a node", [](std::string* b) { b->resize(b->size() - 700); }},
    {"garbage",
     [](std::string* b) {
       // A fixed seed, so the garbage is the same in every run.
       std::minstd_rand random(9);
       for (char& c : *b) c = static_cast<char>(random());
     }},
    {"version byte", [](std::string* b) { (*b)[0] = 3; }},
    {"block of 3 pages", [](std::string* b) { PutU16(b, 20, 3); }},
    {"block bytes not pages", [](std::string* b) { PutU16(b, 22, 1000); }},
    {"block size zero", [](std::string* b) { PutU16(b, 20, 0), PutU16(b, 22, 0); }},
    {"pages in file beyond the end", [](std::string* b) { PutU32(b, 32, U32(*b, 32) + 2); }},
    {"no tags", [](std::string* b) { PutU16(b, 28, 0); }},
    {"more tags than slots", [](std::string* b) { PutU16(b, 28, 60); }},
    {"tag count above the tags", [](std::string* b) { PutU16(b, 28, 3); }},
    {"tag header page out of range", [](std::string* b) { PutU32(b, kTag1Slot, 9999); }},
    {"tag header page odd", [](std::string* b) { PutU32(b, kTag1Slot, 5); }},
    {"tag header inside the file header", [](std::string* b) { PutU32(b, kTag1Slot, 2); }},
    {"key type", [](std::string* b) { (*b)[TagHeader(*b, kTag1Slot) + 9] = 'X'; }},
    {"key length above a block",
     [](std::string* b) { PutU16(b, TagHeader(*b, kTag1Slot) + 12, 3000); }},
    {"key length longer than its record",
     [](std::string* b) { PutU16(b, TagHeader(*b, kTag1Slot) + 12, 40); }},
    {"key length zero", [](std::string* b) { PutU16(b, TagHeader(*b, kTag1Slot) + 12, 0); }},
    {"date key of 9 bytes", [](std::string* b) { PutU16(b, TagHeader(*b, kTag2Slot) + 12, 9); }},
    {"key record of a whole block",
     [](std::string* b) { PutU16(b, TagHeader(*b, kTag1Slot) + 18, 1020); }},
    {"max keys above a block",
     [](std::string* b) { PutU16(b, TagHeader(*b, kTag1Slot) + 14, 51); }},
    {"root page out of range",
     [](std::string* b) { PutU32(b, TagHeader(*b, kTag1Slot), 1u << 30); }},
    {"root page is the tag header",
     [](std::string* b) { PutU32(b, TagHeader(*b, kTag1Slot), U32(*b, kTag1Slot)); }},
    {"child page out of range",
     [](std::string* b) { PutU32(b, RootPage(*b, kTag1Slot) * 512 + 8, 4000); }},
    {"child page odd",
     [](std::string* b) { PutU32(b, RootPage(*b, kTag1Slot) * 512 + 8 + 20, 7); }},
    {"child is its own parent",
     [](std::string* b) { PutU32(b, RootPage(*b, kTag1Slot) * 512 + 8, RootPage(*b, kTag1Slot)); }},
    {"two children share a page",
     [](std::string* b) {
       // The second entry starts 20 bytes after the first: four bytes of page number and 16 of
       // key.
       std::size_t root = RootPage(*b, kTag1Slot) * 512;
       PutU32(b, root + 8 + 20, U32(*b, root + 8));
     }},
    {"a child is another tag's root",
     [](std::string* b) { PutU32(b, RootPage(*b, kTag1Slot) * 512 + 8, RootPage(*b, kTag2Slot)); }},
    {"node count above max keys",
     [](std::string* b) { PutU32(b, RootPage(*b, kTag1Slot) * 512, 51); }},
    {"node count huge",
     [](std::string* b) { PutU32(b, RootPage(*b, kTag2Slot) * 512, 0xFFFFFFFF); }},
};

TEST(MdxBadFile, EveryLieIsRefusedWithAMessage) {
  std::string dir = mdxtest::ScratchDir();
  const std::string sound = SoundIndex(dir);
  // The cases write at fixed offsets and one takes 700 off the size, so a short file must stop the
  // test here.
  ASSERT_GT(sound.size(), 4096u);
  std::string path = dir + "/BAD.MDX";
  for (const BadCase& bad : kBadCases) {
    // Each case starts from the sound bytes again, so damage does not add up and a refusal belongs
    // to this case alone.
    std::string bytes = sound;
    bad.spoil(&bytes);
    mdxtest::WriteFile(path, bytes);
    // The file is not written again between the two opens: reading and writing modes must both
    // refuse the same bytes.
    for (bool writable : {false, true}) {
      xbase::MdxFile index;
      testing::internal::CaptureStderr();
      int status = index.Open(path, writable, true);
      // The console keeps its own buffer; text still in it when the capture ends would be missing
      // from message.
      console::Err().Flush();
      std::string message = testing::internal::GetCapturedStderr();
      EXPECT_EQ(status, xbase::kErrorIndexFormat) << bad.what;
      EXPECT_FALSE(index.IsOpen()) << bad.what;
      EXPECT_NE(message.find(path), std::string::npos) << bad.what << ": " << message;
    }
  }
}

TEST(MdxBadFile, AMissingFileIsNotOpenedQuietlyOnRequest) {
  std::string dir = mdxtest::ScratchDir();
  xbase::MdxFile index;
  testing::internal::CaptureStderr();
  // With false as the last argument a missing file gives its own status and no message, where the
  // other tests pass true.
  EXPECT_EQ(index.Open(dir + "/NONE.MDX", false, false), xbase::kNotOpened);
  console::Err().Flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Bytes spoiled at random: whatever Open decides, it decides without
// faults, and an index it accepts can be walked to its end.
TEST(MdxBadFile, RandomDamageNeverCrashes) {
  std::string dir = mdxtest::ScratchDir();
  const std::string sound = SoundIndex(dir);
  std::string path = dir + "/DAMAGED.MDX";
  std::minstd_rand random(4);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = sound;
    for (int hits = 1 + static_cast<int>(random() % 4); hits > 0; --hits) {
      // Mostly where the structure is: the headers and the node heads.
      std::size_t at = random() % 2 == 0 ? random() % 2600 : random() % bytes.size();
      // Half of the hits move to the first 12 bytes of their 1024-byte block, where node counts
      // and first child pages lie: 2599 becomes 2048 to 2059.
      if (random() % 2 == 0) at = at / 1024 * 1024 + random() % 12;
      // One hit in three writes 0xFF, which makes counts and page numbers very large; the others
      // take the low byte of a random number.
      bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
    }
    mdxtest::WriteFile(path, bytes);
    xbase::MdxFile index;
    testing::internal::CaptureStderr();
    int status = index.Open(path, false, true);
    console::Err().Flush();
    // The text is dropped, since either outcome is allowed, but the capture must end in each round
    // before the next one can begin.
    testing::internal::GetCapturedStderr();
    if (status != xbase::kOk) {
      EXPECT_LT(status, 0);
      continue;
    }
    for (int t = 0; t < index.TagCount(); ++t) {
      // The larger tag was built with 200 entries. A walk that went round in a damaged tree, or
      // came to the same leaves repeatedly, would exceed that.
      EXPECT_LE(mdxtest::Walk(index.TagAt(t)).size(), 200u);
    }
  }
}

}  // namespace

namespace {

TEST(MdxBadFile, CreateRefusesTagsAnIndexCannotHold) {
  const xbase::MdxTagDesc kGood = {"NUMMER", "TELEFOONNR", "", 'C', 16, false, false};
  // Makes a list of one tag that differs from kGood in a single property, so that a refusal can be
  // put down to that property.
  auto with = [&](auto change) {
    xbase::MdxTagDesc desc = kGood;
    change(&desc);
    return std::vector<xbase::MdxTagDesc>{desc};
  };
  // Several cases sit just past a limit: a name of 11 characters, a key of 241 bytes, an
  // expression of 221. The pair NUMMER and nummer shows that names are compared without regard to
  // case; the [0] there takes the tag back out of the list that with returns.
  const std::vector<std::pair<const char*, std::vector<xbase::MdxTagDesc>>> kCases = {
      {"no tags", {}},
      {"48 tags", std::vector<xbase::MdxTagDesc>(48, kGood)},
      {"two tags of one name", {kGood, with([](xbase::MdxTagDesc* d) { d->name = "nummer"; })[0]}},
      {"empty name", with([](xbase::MdxTagDesc* d) { d->name = ""; })},
      {"name of 11", with([](xbase::MdxTagDesc* d) { d->name = "ABCDEFGHIJK"; })},
      {"key type", with([](xbase::MdxTagDesc* d) { d->key_type = 'X'; })},
      {"key length 0", with([](xbase::MdxTagDesc* d) { d->key_length = 0; })},
      {"key length 241", with([](xbase::MdxTagDesc* d) { d->key_length = 241; })},
      {"no expression", with([](xbase::MdxTagDesc* d) { d->expression = ""; })},
      {"expression of 221", with([](xbase::MdxTagDesc* d) { d->expression.assign(221, 'A'); })},
  };
  std::string dir = mdxtest::ScratchDir();
  for (const auto& [what, tags] : kCases) {
    xbase::MdxFile index;
    testing::internal::CaptureStderr();
    int status = index.Create(dir + "/T.MDX", "T", tags, 0x1B);
    console::Err().Flush();
    std::string message = testing::internal::GetCapturedStderr();
    // All these refusals share one status, so only the message and the case's name tell them
    // apart.
    EXPECT_EQ(status, xbase::kErrorKeyExpression) << what;
    EXPECT_FALSE(index.IsOpen()) << what;
    EXPECT_NE(message.find("T.MDX"), std::string::npos) << what;
  }
}

}  // namespace

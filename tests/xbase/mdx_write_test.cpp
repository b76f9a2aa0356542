// Index files we write, read back by us and by readers we did not write:
// Perl's index_dump and the structural checker mdxcheck.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "xbase/mdx.h"
#include "xbase/mdx_keys.h"
#include "xbase/mdx_util.h"
#include "xbase/status.h"

namespace {

using mdxtest::Entries;

// The values are kept as table text. date and amount must already be 8 characters wide, because
// WriteTable joins them without padding; phone and name are padded there.
struct Row {
  std::string phone;   // TELEFOONNR C 16
  std::string name;    // NAAM C 10
  std::string date;    // SEEN D 8
  std::string amount;  // AANTAL N 8.2
};

// Order and widths must match the way WriteTable joins a row: 16 + 10 + 8 + 8 = 42 bytes, without
// the deletion flag.
const std::vector<mdxtest::DbfField> kFields = {
    {"TELEFOONNR", 'C', 16}, {"NAAM", 'C', 10}, {"SEEN", 'D', 8}, {"AANTAL", 'N', 8}};

// Covers the three key types, a descending tag and a unique one. The position matters: the insert
// test reaches the unique tag as number 4. AANTAL has a key length of 12 although its field is 8
// wide, since the key is the encoded number and not the text.
std::vector<xbase::MdxTagDesc> AllKindsOfTags() {
  std::vector<xbase::MdxTagDesc> tags(5);
  tags[0] = {"NUMMER", "TELEFOONNR", "", 'C', 16, false, false};
  tags[1] = {"SEEN", "SEEN", "", 'D', 8, false, false};
  tags[2] = {"AANTAL", "AANTAL", "", 'N', 12, false, false};
  tags[3] = {"NAAMDESC", "NAAM", "", 'C', 10, false, true};
  // The names in RandomRows are upper case already, so KeyOf can use the field as it stands for
  // this expression.
  tags[4] = {"EENNAAM", "UPPER(NAAM)", "", 'C', 10, true, false};
  return tags;
}

// Makes the key that a tag should hold for a row. Encoded keys are returned with an explicit
// length, since they may contain zero bytes. The character tags are told apart by name: NUMMER
// takes the phone, and the other two share the name field.
std::string KeyOf(const xbase::MdxTagDesc& tag, const Row& row) {
  char key[16];
  if (tag.key_type == 'D') {
    xbase::EncodeDateKey(row.date.c_str(), key);
    return std::string(key, 8);
  }
  if (tag.key_type == 'N') {
    xbase::EncodeNumericKey(row.amount.c_str(), key);
    return std::string(key, 12);
  }
  if (tag.name == "NUMMER") return mdxtest::PadKey(row.phone, 16);
  return mdxtest::PadKey(row.name, 10);
}

// What a tag must hold: every record's key in tag order, equal keys by
// record number, one record per key in a unique tag (the lowest).
Entries ExpectedEntries(const xbase::MdxTagDesc& tag, const std::vector<Row>& rows) {
  Entries entries;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    entries.emplace_back(KeyOf(tag, rows[i]), static_cast<std::uint32_t>(i + 1));
  }
  auto order = [&](const auto& a, const auto& b) {
    int c = xbase::CompareKeys(tag.key_type, a.first.data(), b.first.data(), tag.key_length);
    // Only the key order is turned round; equal keys still go up by record number. In NAAMDESC,
    // DELTA of records 4 and 9 and ALFA of record 2 come out as DELTA 4, DELTA 9, ALFA 2.
    if (tag.descending) c = -c;
    return c != 0 ? c < 0 : a.second < b.second;
  };
  std::sort(entries.begin(), entries.end(), order);
  if (tag.unique) {
    auto same_key = [&](const auto& a, const auto& b) { return a.first == b.first; };
    // std::unique keeps the first of each run of equal keys, which after the sort is the lowest
    // record. With the six names of RandomRows, EENNAAM ends with at most six entries.
    entries.erase(std::unique(entries.begin(), entries.end(), same_key), entries.end());
  }
  return entries;
}

// The fixed seed makes a failing run repeatable. The rows are made to hold repeated phones, few
// different names, blank dates and amounts of both signs, so ties and the edges of the encoders
// are met.
std::vector<Row> RandomRows(std::size_t count, unsigned seed) {
  std::minstd_rand random(seed);
  std::vector<Row> rows;
  static const char* kNames[] = {"ALFA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT"};
  for (std::size_t i = 0; i < count; ++i) {
    Row row;
    // The test for i > 0 comes first because there is no earlier row to copy at the start, and the
    // remainder by rows.size() would divide by zero.
    if (i > 0 && random() % 5 == 0) {
      row.phone = rows[random() % rows.size()].phone;  // the same number twice
    } else {
      row.phone = "0" + std::to_string(10 + random() % 90) + "-" +
                  std::to_string(1000000 + random() % 9000000);
    }
    row.name = kNames[random() % 6];
    char date[16];
    if (random() % 10 == 0) {
      // Eight blanks, so that the record keeps its width and the fields behind the date keep their
      // place.
      std::snprintf(date, sizeof date, "        ");  // no date
    } else {
      // Days stop at 28, so each month gives a valid date.
      std::snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(1990 + random() % 40),
                    static_cast<unsigned>(1 + random() % 12),
                    static_cast<unsigned>(1 + random() % 28));
    }
    row.date = date;
    char amount[16];
    // The cast comes before the subtraction, which in unsigned arithmetic would wrap instead of
    // going below zero. The range is -10000 / 7 to 10000 / 7, and "-1428.57" fills the 8
    // characters exactly.
    std::snprintf(amount, sizeof amount, "%8.2f",
                  (static_cast<int>(random() % 20001) - 10000) / 7.0);
    row.amount = amount;
    rows.push_back(row);
  }
  return rows;
}

void WriteTable(const std::string& path, const std::vector<Row>& rows) {
  std::vector<std::string> records;
  for (const Row& row : rows) {
    records.push_back(mdxtest::PadKey(row.phone, 16) + mdxtest::PadKey(row.name, 10) + row.date +
                      row.amount);
  }
  mdxtest::WriteMinimalDbf(path, kFields, records);
}

// Our walk and index_dump both list exactly what the tag must hold, and
// the structure passes mdxcheck.py.
void ExpectReadersAgree(const std::string& dir, const std::vector<xbase::MdxTagDesc>& tags,
                        const std::vector<Row>& rows) {
  // The caller must have written PHONES.DBF and PHONES.MDX into dir and flushed the index, since
  // the outside programs read the files from disk.
  std::string mdx_path = dir + "/PHONES.MDX";
  EXPECT_EQ(mdxtest::MdxCheckProblems(dir + "/PHONES.DBF", mdx_path), "");
  xbase::MdxFile index;
  ASSERT_EQ(index.Open(mdx_path, false, true), xbase::kOk);
  ASSERT_EQ(index.TagCount(), static_cast<int>(tags.size()));
  for (const auto& desc : tags) {
    xbase::MdxTag* tag = index.FindTag(desc.name.c_str());
    // Leaves the helper before a missing tag is used; the EXPECT lines below let the remaining
    // tags be checked after a mismatch.
    ASSERT_NE(tag, nullptr) << desc.name;
    Entries expected = ExpectedEntries(desc, rows);
    EXPECT_EQ(mdxtest::Walk(tag), expected) << desc.name;
    EXPECT_EQ(tag->KeyCount(), expected.size()) << desc.name;
    EXPECT_EQ(mdxtest::IndexDump(mdx_path, desc.name, desc.key_length), expected) << desc.name;
  }
}

TEST(MdxWrite, RandomInsertsWithDuplicatesReadBackByEveryReader) {
  std::string dir = mdxtest::ScratchDir();
  std::vector<Row> rows = RandomRows(3000, 7);
  std::vector<xbase::MdxTagDesc> tags = AllKindsOfTags();
  WriteTable(dir + "/PHONES.DBF", rows);
  {
    // The block ends the writing MdxFile before ExpectReadersAgree opens the file again, so the
    // check reads what reached the disk.
    xbase::MdxFile index;
    ASSERT_EQ(index.Create(dir + "/PHONES.MDX", "phones", tags, 0x1B), xbase::kOk);
    std::vector<std::uint32_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i + 1);
    // Shuffled records bring equal keys in any order of record number, so the tag itself has to
    // place them by record.
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (std::uint32_t record : order) {
      for (int t = 0; t < index.TagCount(); ++t) {
        std::string key = KeyOf(tags[static_cast<std::size_t>(t)], rows[record - 1]);
        // A unique tag keeps the first record of a key: add the lower ones first.
        if (tags[static_cast<std::size_t>(t)].unique) continue;
        ASSERT_EQ(index.TagAt(t)->Insert(key.data(), record), xbase::kOk);
      }
    }
    // Records go up here, so the first ALFA inserted is the lowest one, as ExpectedEntries wants.
    // Inserting a key that the unique tag already holds must still return kOk.
    for (std::uint32_t record = 1; record <= rows.size(); ++record) {
      std::string key = KeyOf(tags[4], rows[record - 1]);
      ASSERT_EQ(index.TagAt(4)->Insert(key.data(), record), xbase::kOk);
    }
    ASSERT_EQ(index.Flush(), xbase::kOk);
  }
  ExpectReadersAgree(dir, tags, rows);
}

// Enough keys that a bulk build sorts them in parts, side by side, and
// merges the parts: every kind of tag still comes out in tag order.
TEST(MdxWrite, BuildOfManyKeysGivesTheTagOrder) {
  std::string dir = mdxtest::ScratchDir();
  std::vector<Row> rows = RandomRows(70000, 9);
  std::vector<xbase::MdxTagDesc> tags = AllKindsOfTags();
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(dir + "/MANY.MDX", "MANY", tags, 0x1B), xbase::kOk);
  for (std::size_t t = 0; t < tags.size(); ++t) {
    std::string keys;
    std::vector<std::uint32_t> records;
    // The test reads i before lowering it, so the body runs from 69999 down to 0 without the
    // unsigned counter wrapping. Equal keys thus arrive with the highest record first, and the
    // unique tag must still keep the lowest.
    for (std::size_t i = rows.size(); i-- > 0;) {
      keys += KeyOf(tags[t], rows[i]);
      records.push_back(static_cast<std::uint32_t>(i + 1));
    }
    xbase::MdxTag* tag = index.TagAt(static_cast<int>(t));
    ASSERT_EQ(tag->Build(keys.data(), records.data(), rows.size()), xbase::kOk);
    // The walk runs on the open index before any Flush, and no table is written, so this test
    // checks the order alone and not the file on disk.
    EXPECT_EQ(mdxtest::Walk(tag), ExpectedEntries(tags[t], rows)) << tags[t].name;
  }
}

TEST(MdxWrite, BuildGivesTheSameIndexAsInserts) {
  std::string dir = mdxtest::ScratchDir();
  std::vector<Row> rows = RandomRows(2000, 3);
  std::vector<xbase::MdxTagDesc> tags = AllKindsOfTags();
  WriteTable(dir + "/PHONES.DBF", rows);
  {
    xbase::MdxFile index;
    ASSERT_EQ(index.Create(dir + "/PHONES.MDX", "PHONES", tags, 0x1B), xbase::kOk);
    for (std::size_t t = 0; t < tags.size(); ++t) {
      std::string keys;
      std::vector<std::uint32_t> records;
      for (std::size_t i = rows.size(); i-- > 0;) {  // reversed: Build sorts
        keys += KeyOf(tags[t], rows[i]);
        records.push_back(static_cast<std::uint32_t>(i + 1));
      }
      ASSERT_EQ(index.TagAt(static_cast<int>(t))->Build(keys.data(), records.data(), rows.size()),
                xbase::kOk);
    }
    ASSERT_EQ(index.Flush(), xbase::kOk);
  }
  // Built and inserted indexes are held to the same expected entries and not compared byte by
  // byte; their blocks may be filled differently.
  ExpectReadersAgree(dir, tags, rows);
}

// A tree of several levels, once from inserts one by one (splits all the
// way up) and once from a bulk build, checked by the independent readers.
TEST(MdxWrite, HundredThousandKeysInSeveralLevels) {
  const std::size_t kCount = 100000;
  std::string dir = mdxtest::ScratchDir();
  std::minstd_rand random(5);
  std::vector<std::string> records;
  std::string keys;
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < kCount; ++i) {
    char phone[32];
    // Gives 11 characters, such as 042-0001234, which PadKey fills up to the 16 of the field and
    // the key.
    std::snprintf(phone, sizeof phone, "0%02u-%07u", static_cast<unsigned>(10 + random() % 90),
                  static_cast<unsigned>(random() % 10000000));
    std::string key = mdxtest::PadKey(phone, 16);
    records.push_back(key);
    keys += key;
    numbers.push_back(static_cast<std::uint32_t>(i + 1));
  }
  mdxtest::WriteMinimalDbf(dir + "/BIG.DBF", {{"TELEFOONNR", 'C', 16}}, records);
  std::vector<xbase::MdxTagDesc> tags(2);
  tags[0] = {"NUMMER", "TELEFOONNR", "", 'C', 16, false, false};
  tags[1] = {"GEBOUWD", "TELEFOONNR", "", 'C', 16, false, false};
  {
    xbase::MdxFile index;
    ASSERT_EQ(index.Create(dir + "/BIG.MDX", "BIG", tags, 0x1B), xbase::kOk);
    // Both tags get the same keys and records, one by Insert and one by Build, so a single
    // expected list serves for both.
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(index.TagAt(0)->Insert(records[i].data(), numbers[i]), xbase::kOk);
    }
    ASSERT_EQ(index.TagAt(1)->Build(keys.data(), numbers.data(), kCount), xbase::kOk);
    ASSERT_EQ(index.Flush(), xbase::kOk);
  }
  if (testcommon::MdxCheckOrSkip()) {
    // The command is run directly because the report is needed on success too: MdxCheckProblems
    // would return an empty string then, and the key count and depth could not be looked up.
    int status = 0;
    std::string check =
        mdxtest::RunCommand("/usr/bin/python3 '" + mdxtest::SharedPath("tools/mdxcheck.py") +
                                "' '" + dir + "/BIG.DBF' '" + dir + "/BIG.MDX'",
                            &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("NUMMER: 100000 keys"), std::string::npos) << check;
    EXPECT_EQ(check.find("depth 0"), std::string::npos) << check;  // more than one level
  }
  Entries expected;
  for (std::size_t i = 0; i < kCount; ++i) expected.emplace_back(records[i], numbers[i]);
  // The plain order of pairs will do here: the keys are ASCII text of equal length in ascending
  // tags, and equal keys fall back to the record number.
  std::sort(expected.begin(), expected.end());
  xbase::MdxFile index;
  ASSERT_EQ(index.Open(dir + "/BIG.MDX", false, true), xbase::kOk);
  for (const char* name : {"NUMMER", "GEBOUWD"}) {
    EXPECT_EQ(mdxtest::IndexDump(dir + "/BIG.MDX", name, 16), expected) << name;
    EXPECT_EQ(mdxtest::Walk(index.FindTag(name)), expected) << name;
  }
}

// Keys that only grow, as record numbers do: the tree fills its blocks
// (about as small as a bulk build) and stays sound.
TEST(MdxWrite, GrowingKeysFillTheirBlocks) {
  const std::size_t kCount = 20000;
  std::string dir = mdxtest::ScratchDir();
  std::vector<std::string> records;
  for (std::size_t i = 0; i < kCount; ++i) {
    char phone[32];
    // Zero padding makes text order the same as number order: the keys run from 010-0000000 to
    // 010-0059997. Each insert therefore lands at the end of the tree, and the expected list below
    // needs no sort.
    std::snprintf(phone, sizeof phone, "010-%07zu", i * 3);
    records.push_back(mdxtest::PadKey(phone, 16));
  }
  mdxtest::WriteMinimalDbf(dir + "/GROW.DBF", {{"TELEFOONNR", 'C', 16}}, records);
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(dir + "/GROW.MDX", "GROW",
                         {{"NUMMER", "TELEFOONNR", "", 'C', 16, false, false}}, 0x1B),
            xbase::kOk);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(index.TagAt(0)->Insert(records[i].data(), static_cast<std::uint32_t>(i + 1)),
              xbase::kOk);
  }
  ASSERT_EQ(index.Flush(), xbase::kOk);
  std::uint64_t size = 0;
  ASSERT_EQ(index.file().Size(&size), 0);
  // Rounded up: (20000 + 49) / 50 = 400 leaves.
  const std::uint64_t leaves = (kCount + 49) / 50;  // 50 keys of 16 bytes to a block
  // The limit is 400 * 105 / 100 + 4 = 424 blocks of 1024 bytes, or 434176 bytes. That leaves 24
  // blocks for all that is not a full leaf; half-filled leaves would need about 800 and fail.
  EXPECT_LE(size, (leaves * 105 / 100 + 4) * 1024) << "blocks left half empty";
  // The index is still open here, so the outside readers depend on the Flush above having written
  // everything.
  EXPECT_EQ(mdxtest::MdxCheckProblems(dir + "/GROW.DBF", dir + "/GROW.MDX"), "");
  Entries expected;
  for (std::size_t i = 0; i < kCount; ++i) {
    expected.emplace_back(records[i], static_cast<std::uint32_t>(i + 1));
  }
  EXPECT_EQ(mdxtest::IndexDump(dir + "/GROW.MDX", "NUMMER", 16), expected);
}

}  // namespace

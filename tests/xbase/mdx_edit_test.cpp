// Changing a tag: removals down to an empty tree, seeks, a walk that goes
// on while the tag changes under it, and edits of a file another program
// wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "xbase/file.h"
#include "xbase/mdx.h"
#include "xbase/mdx_keys.h"
#include "xbase/mdx_util.h"
#include "xbase/status.h"

namespace {

using mdxtest::Entries;
using Entry = std::pair<std::string, std::uint32_t>;

// Neighbouring numbers get different prefixes: 5 gives "015-0000000", 95 gives "015-0000001" and
// 2999 gives "039-0000033". The text is 11 characters long and is padded to the tag's 16, since
// Insert and Remove get only a pointer and no length.
std::string PhoneKey(unsigned number) {
  char text[32];
  std::snprintf(text, sizeof text, "0%02u-%07u", 10 + number % 90, number / 90 % 10000000);
  return mdxtest::PadKey(text, 16);
}

xbase::MdxTagDesc PhoneTag(bool descending = false) {
  // Not a bare field name, so mdxcheck does not hold the keys against the table.
  return {"NUMMER", "UPPER(TELEFOONNR)", "", 'C', 16, false, descending};
}

// The multiset orders by key and then by record, so a comparison with a walk also checks that
// equal keys come out by rising record number.
Entries Sorted(const std::multiset<Entry>& model) { return Entries(model.begin(), model.end()); }

// The tag is changed in step with a multiset that serves as the model, and the two are compared at
// a few points on the way down to no entries at all.
TEST(MdxEdit, RemovalsEmptyNodesCollapseTheTreeAndLeaveAValidFile) {
  std::string dir = mdxtest::ScratchDir();
  std::string path = dir + "/EDIT.MDX";
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(path, "EDIT", {PhoneTag()}, 0x1B), xbase::kOk);
  xbase::MdxTag* tag = index.TagAt(0);
  std::minstd_rand random(1);
  std::multiset<Entry> model;
  for (std::uint32_t record = 1; record <= 6000; ++record) {
    // 6000 draws from 3000 values give about two records to a key, so a removal has to go by the
    // record as well as the key.
    std::string key = PhoneKey(static_cast<unsigned>(random() % 3000));  // many equal keys
    ASSERT_EQ(tag->Insert(key.data(), record), xbase::kOk);
    model.emplace(key, record);
  }
  // A sorted copy is needed because the model shrinks while the removals run. Entries 1000 to 2999
  // go first, in key order; the other 4000 follow shuffled.
  std::vector<Entry> doomed(model.begin(), model.end());
  // First a contiguous run (whole leaves and their parents go), then at random.
  std::vector<Entry> order(doomed.begin() + 1000, doomed.begin() + 3000);
  std::vector<Entry> rest(doomed.begin(), doomed.begin() + 1000);
  rest.insert(rest.end(), doomed.begin() + 3000, doomed.end());
  std::shuffle(rest.begin(), rest.end(), random);
  order.insert(order.end(), rest.begin(), rest.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(tag->Remove(order[i].first.data(), order[i].second), xbase::kOk);
    model.erase(model.find(order[i]));
    // A full walk is slow, so only five points are compared: after removals 1, 1501, 3001 and
    // 4501, and after 5960, when 40 entries are left.
    if (i % 1500 == 0 || model.size() == 40) {
      ASSERT_EQ(mdxtest::Walk(tag), Sorted(model)) << "after " << i + 1 << " removals";
      ASSERT_EQ(tag->KeyCount(), model.size());
    }
    // The outside checks read the file and not the index in memory, so the changes are flushed
    // first. With 40 entries left, the file has been through nearly all the removals but still has
    // something to list.
    if (model.size() == 40) {
      ASSERT_EQ(index.Flush(), xbase::kOk);
      mdxtest::WriteMinimalDbf(dir + "/EDIT.DBF", {{"TELEFOONNR", 'C', 16}}, {});
      EXPECT_EQ(mdxtest::MdxCheckProblems(dir + "/EDIT.DBF", path), "");
      EXPECT_EQ(mdxtest::IndexDump(path, "NUMMER", 16), Sorted(model));
    }
  }
  xbase::MdxCursor cursor;
  EXPECT_EQ(tag->KeyCount(), 0u);
  EXPECT_EQ(tag->First(&cursor), xbase::kEndOfTable);
  EXPECT_FALSE(cursor.valid);
  // Removing what is not there changes nothing.
  std::string absent = PhoneKey(5);
  // The status is kOk here too, so a caller cannot tell from it whether an entry was there to
  // remove.
  EXPECT_EQ(tag->Remove(absent.data(), 9), xbase::kOk);
  // The emptied tree takes keys again.
  ASSERT_EQ(tag->Insert(absent.data(), 9), xbase::kOk);
  ASSERT_EQ(index.Flush(), xbase::kOk);
  index.Close();
  ASSERT_EQ(index.Open(path, false, true), xbase::kOk);
  // The tag was created as "NUMMER", so finding it as "nummer" shows that the case of the name
  // does not matter. The tag is fetched anew because the file was closed and opened in between.
  EXPECT_EQ(mdxtest::Walk(index.FindTag("nummer")), Entries({{absent, 9}}));
}

// A cursor keeps walking in order while entries come and go around it.
TEST(MdxEdit, WalkGoesOnInOrderWhileTheTagChanges) {
  std::string dir = mdxtest::ScratchDir();
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(dir + "/WALK.MDX", "WALK", {PhoneTag()}, 0x1B), xbase::kOk);
  xbase::MdxTag* tag = index.TagAt(0);
  std::minstd_rand random(2);
  std::set<Entry> originals;
  for (std::uint32_t record = 1; record <= 3000; ++record) {
    std::string key = PhoneKey(static_cast<unsigned>(random() % 1000));
    ASSERT_EQ(tag->Insert(key.data(), record), xbase::kOk);
    originals.emplace(key, record);
  }
  std::set<Entry> removed;
  std::vector<Entry> seen;
  xbase::MdxCursor cursor;
  // Starting above the 3000 original records keeps new entries distinct from old ones, and
  // next_record - 5000 is then the number inserted during the walk.
  std::uint32_t next_record = 5000;
  // Each step adds one entry somewhere in the tag. One that lands ahead of the cursor is met
  // later; one that lands behind it is not, so seen may hold more than the originals but need not
  // hold every addition.
  for (int status = tag->First(&cursor); status == xbase::kOk; status = tag->Next(&cursor)) {
    seen.emplace_back(cursor.key, cursor.record);
    std::string key = PhoneKey(static_cast<unsigned>(random() % 1000));
    ASSERT_EQ(tag->Insert(key.data(), next_record++), xbase::kOk);
    // Next then has to go on from an entry that is no longer in the tree. The copy put into seen
    // before the removal is what removed records.
    if (random() % 3 == 0) {  // the entry the cursor stands on goes
      ASSERT_EQ(tag->Remove(cursor.key.data(), cursor.record), xbase::kOk);
      removed.insert(seen.back());
    }
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Sorted and without equal neighbours means strictly rising: no entry was visited twice.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  // Originals that were removed must be in seen as well, since an entry goes only once the cursor
  // has reached it. The binary search relies on the order checked above.
  for (const Entry& entry : originals) {
    EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), entry)) << entry.first;
  }
  // An entry added during the walk may also have been removed in it; the sum still holds, as such
  // an entry counts once on each side.
  EXPECT_EQ(tag->KeyCount(), originals.size() + (next_record - 5000) - removed.size());
}

// A miss can still have a key: kEndOfTable with a key means that no entry has the prefix and the
// cursor stands on the next entry in tag order. Only a null key means that nothing follows either.
struct PrefixCase {
  bool descending;
  const char* prefix;
  int status;
  const char* key;  // where the cursor stands; null: nowhere
  std::uint32_t record;
};

TEST(MdxEdit, PrefixSeekFindsTheFirstEntryInTagOrder) {
  // Ascending, "010-1" finds "010-111" before "010-1112", because the padding space sorts before
  // "2"; descending, the longer key comes first. The trailing space in "010-111 " matches that
  // padding and so shuts out "010-1112". After a miss on "011" the descending cursor goes to the
  // greatest key below it, "010-222".
  const PrefixCase kCases[] = {
      {false, "010-1", xbase::kOk, "010-111", 2},
      {false, "010-111", xbase::kOk, "010-111", 2},
      {false, "010-1112", xbase::kOk, "010-1112", 1},
      {false, "010-2", xbase::kOk, "010-222", 3},
      {false, "", xbase::kOk, "010-111", 2},
      {false, "015", xbase::kEndOfTable, "020-1", 4},
      {false, "040", xbase::kEndOfTable, nullptr, 0},
      {true, "010-1", xbase::kOk, "010-1112", 1},
      {true, "010-111 ", xbase::kOk, "010-111", 2},
      {true, "02", xbase::kOk, "020-1", 4},
      {true, "011", xbase::kEndOfTable, "010-222", 3},
      {true, "040", xbase::kEndOfTable, "030-5", 5},
      {true, "000", xbase::kEndOfTable, nullptr, 0},
  };
  // Record 7 is inserted before record 2 under the same key, yet 2 is expected in both directions:
  // a descending tag reverses the keys but not the records within a key.
  const std::pair<const char*, std::uint32_t> kEntries[] = {
      {"010-1112", 1}, {"010-111", 7}, {"010-111", 2}, {"010-222", 3}, {"020-1", 4}, {"030-5", 5}};
  for (bool descending : {false, true}) {
    std::string dir = mdxtest::ScratchDir();
    xbase::MdxFile index;
    ASSERT_EQ(index.Create(dir + "/SEEK.MDX", "SEEK", {PhoneTag(descending)}, 0x1B), xbase::kOk);
    xbase::MdxTag* tag = index.TagAt(0);
    for (const auto& [text, record] : kEntries) {
      ASSERT_EQ(tag->Insert(mdxtest::PadKey(text, 16).data(), record), xbase::kOk);
    }
    for (const PrefixCase& c : kCases) {
      if (c.descending != descending) continue;
      xbase::MdxCursor cursor;
      std::string prefix = c.prefix;
      EXPECT_EQ(tag->SeekPrefix(prefix.data(), static_cast<int>(prefix.size()), &cursor), c.status)
          << prefix << (descending ? " descending" : "");
      EXPECT_EQ(cursor.valid, c.key != nullptr) << prefix;
      if (c.key != nullptr && cursor.valid) {
        EXPECT_EQ(cursor.key, mdxtest::PadKey(c.key, 16)) << prefix;
        EXPECT_EQ(cursor.record, c.record) << prefix;
      }
      // The quick form agrees, but leaves no cursor after a miss.
      xbase::MdxCursor found;
      // Set beforehand so that the check after a miss shows FindPrefix clearing it, and not just
      // leaving a fresh cursor alone.
      found.valid = true;
      EXPECT_EQ(tag->FindPrefix(prefix.data(), static_cast<int>(prefix.size()), &found), c.status)
          << prefix;
      EXPECT_EQ(found.valid, c.status == xbase::kOk) << prefix;
      if (c.status == xbase::kOk) {
        EXPECT_EQ(found.key, cursor.key) << prefix;
        EXPECT_EQ(found.record, cursor.record) << prefix;
      }
    }
  }
}

// Dates and numbers are stored in an encoded form, and a seek passes the full key length, 8 or 12
// bytes, instead of a part of the text.
TEST(MdxEdit, DateAndNumericKeysAreSoughtWhole) {
  std::string dir = mdxtest::ScratchDir();
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(dir + "/DN.MDX", "DN",
                         {{"SEEN", "SEEN", "", 'D', 8, false, false},
                          {"AANTAL", "AANTAL", "", 'N', 12, false, false}},
                         0x1B),
            xbase::kOk);
  const char* kDates[] = {"19970201", "        ", "19961231", "20000229"};
  // Compared as text, these would come out as records 4, 2, 1, 3; the encoded keys must sort by
  // value, -12.5, 0.07, 3, 100, which is 1, 4, 2, 3.
  const char* kNumbers[] = {"  -12.50", "    3", "  100", "    0.07"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    char key[12];
    xbase::EncodeDateKey(kDates[i], key);
    ASSERT_EQ(index.TagAt(0)->Insert(key, i + 1), xbase::kOk);
    xbase::EncodeNumericKey(kNumbers[i], key);
    ASSERT_EQ(index.TagAt(1)->Insert(key, i + 1), xbase::kOk);
  }
  std::vector<std::uint32_t> date_order, number_order;
  for (const auto& entry : mdxtest::Walk(index.TagAt(0))) date_order.push_back(entry.second);
  for (const auto& entry : mdxtest::Walk(index.TagAt(1))) number_order.push_back(entry.second);
  EXPECT_EQ(date_order, std::vector<std::uint32_t>({2, 3, 1, 4}));  // no date first
  EXPECT_EQ(number_order, std::vector<std::uint32_t>({1, 4, 2, 3}));

  char key[12];
  xbase::MdxCursor cursor;
  xbase::EncodeDateKey("19961231", key);
  EXPECT_EQ(index.TagAt(0)->SeekPrefix(key, 8, &cursor), xbase::kOk);
  EXPECT_EQ(cursor.record, 3u);
  xbase::EncodeDateKey("19970101", key);
  // No entry has 19970101, so the cursor moves on to 19970201, record 1. FindPrefix is then given
  // this same valid cursor and has to clear it.
  EXPECT_EQ(index.TagAt(0)->SeekPrefix(key, 8, &cursor), xbase::kEndOfTable);
  EXPECT_EQ(cursor.record, 1u);
  EXPECT_EQ(index.TagAt(0)->FindPrefix(key, 8, &cursor), xbase::kEndOfTable);
  EXPECT_FALSE(cursor.valid);
  xbase::EncodeDateKey("19961231", key);
  EXPECT_EQ(index.TagAt(0)->FindPrefix(key, 8, &cursor), xbase::kOk);
  EXPECT_EQ(cursor.record, 3u);
  // Encoding the number 3.0 must give the same bytes as encoding the text "    3", or this seek
  // would miss record 2.
  xbase::EncodeNumericKey(3.0, key);
  EXPECT_EQ(index.TagAt(1)->SeekPrefix(key, 12, &cursor), xbase::kOk);
  EXPECT_EQ(cursor.record, 2u);
  xbase::EncodeNumericKey(-12.5, key);
  // SeekEntry looks for a key and record together and returns kOk for the first entry not before
  // that pair, even when its key is another one.
  EXPECT_EQ(index.TagAt(1)->SeekEntry(key, 2, &cursor), xbase::kOk);
  EXPECT_EQ(cursor.record, 4u);  // past (-12.5, 1): the next entry
}

TEST(MdxEdit, UniqueTagKeepsTheFirstRecordOfAKey) {
  std::string dir = mdxtest::ScratchDir();
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(dir + "/U.MDX", "U",
                         {{"EEN", "UPPER(NAAM)", "NAAM <> ' '", 'C', 4, true, false}}, 0),
            xbase::kOk);
  xbase::MdxTag* tag = index.TagAt(0);
  // The later records are turned down with kOk, not an error. The first one inserted stays, 5,
  // although 2 is lower.
  for (std::uint32_t record : {5u, 2u, 9u}) ASSERT_EQ(tag->Insert("ABCD", record), xbase::kOk);
  ASSERT_EQ(tag->Insert("ABCE", 1), xbase::kOk);
  EXPECT_EQ(mdxtest::Walk(tag), Entries({{"ABCD", 5}, {"ABCE", 1}}));
  // Three keys of 4 bytes laid end to end, matched to records 8, 4 and 3. Build replaces what the
  // tag held, so "ABCE" is gone, and of the two "ZZZZ" records it keeps 3, though 8 was given
  // first.
  const char keys[] = "ZZZZABCDZZZZ";
  const std::uint32_t records[] = {8, 4, 3};
  ASSERT_EQ(tag->Build(keys, records, 3), xbase::kOk);
  EXPECT_EQ(mdxtest::Walk(tag), Entries({{"ABCD", 4}, {"ZZZZ", 3}}));
  ASSERT_EQ(index.Flush(), xbase::kOk);
  index.Close();
  ASSERT_EQ(index.Open(dir + "/U.MDX", false, true), xbase::kOk);
  EXPECT_TRUE(index.TagAt(0)->desc().unique);
  EXPECT_EQ(index.TagAt(0)->desc().filter, "NAAM <> ' '");
}

// Entries taken out of a tree another program wrote and put back in
// another order: the file stays sound and lists what it listed before.
TEST(MdxEdit, EditsOfAForeignFileKeepItReadable) {
  VALKR_SKIP_WITHOUT_SHARED("fixtures/mdx/xbase64");
  std::string dir = mdxtest::ScratchDir();
  // The test edits copies in the scratch folder, so the shared fixtures stay as they are.
  for (const char* name : {"PHONES.DBF", "PHONES.MDX"}) {
    mdxtest::WriteFile(dir + "/" + name,
                       mdxtest::ReadFile(mdxtest::SharedPath("fixtures/mdx/xbase64/") + name));
  }
  std::string path = dir + "/PHONES.MDX";
  Entries before = mdxtest::IndexDump(path, "NUMMER", 16);
  ASSERT_EQ(before.size(), 3000u);
  {
    xbase::MdxFile index;
    ASSERT_EQ(index.Open(path, true, true), xbase::kOk);
    xbase::MdxTag* tag = index.FindTag("NUMMER");
    // 1200 neighbouring entries are taken out in key order and put back shuffled, so the tree is
    // refilled along another path than the one that emptied it.
    Entries moved(before.begin() + 700, before.begin() + 1900);
    for (const auto& [key, record] : moved) ASSERT_EQ(tag->Remove(key.data(), record), xbase::kOk);
    std::shuffle(moved.begin(), moved.end(), std::minstd_rand(3));
    for (const auto& [key, record] : moved) ASSERT_EQ(tag->Insert(key.data(), record), xbase::kOk);
    ASSERT_EQ(index.Flush(), xbase::kOk);
  }
  EXPECT_EQ(mdxtest::MdxCheckProblems(dir + "/PHONES.DBF", path), "");
  // The tree may be laid out differently now; only the listed entries and their order have to
  // match.
  EXPECT_EQ(mdxtest::IndexDump(path, "NUMMER", 16), before);
}

TEST(MdxEdit, AFailedWriteIsReported) {
  std::string dir = mdxtest::ScratchDir();
  xbase::MdxFile index;
  ASSERT_EQ(index.Create(dir + "/F.MDX", "F", {PhoneTag()}, 0x1B), xbase::kOk);
  ASSERT_EQ(index.TagAt(0)->Insert(PhoneKey(1).data(), 1), xbase::kOk);
  testing::internal::CaptureStderr();
  xbase::ArmFaults({xbase::FaultPlan::kDiskFull, 1, true});
  // The status is kept and checked later, so that the faults are disarmed and the capture is ended
  // before any check can leave the test.
  int status = index.Flush();
  xbase::DisarmFaults();
  // Text still held in the console's buffer would miss the capture, so it is flushed before the
  // captured output is fetched.
  console::Err().Flush();
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, xbase::kErrorWrite);
  EXPECT_NE(message.find(dir + "/F.MDX"), std::string::npos) << message;
  // Once the disk has room again, the next flush stores everything.
  ASSERT_EQ(index.Flush(), xbase::kOk);
  index.Close();
  ASSERT_EQ(index.Open(dir + "/F.MDX", false, true), xbase::kOk);
  // Counted after reopening, so the key comes from the file: the failed flush must have kept its
  // changes for the next one to write.
  EXPECT_EQ(index.TagAt(0)->KeyCount(), 1u);
}

}  // namespace

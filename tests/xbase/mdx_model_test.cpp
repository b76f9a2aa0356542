// Random seeks, inserts and removals on one tag, checked after every step
// against a sorted list of the entries: the prefix seek (whose path a
// following insert may reuse), the walk, and the file read back.  Short
// keys over a small alphabet make equal keys, shared prefixes and
// multi-level trees common; descending and unique tags follow their own
// rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "table_util.h"
#include "xbase/mdx.h"

namespace {

struct Entry {
  std::string key;
  std::uint32_t record;
};

// Keeps its entries in the order the tag must give: by key in the tag's direction, then by record
// number. The searches are plain scans, simple enough to serve as the measure for the tree.
class Model {
 public:
  Model(int key_length, bool descending, bool unique)
      : length_(static_cast<std::size_t>(key_length)), descending_(descending), unique_(unique) {}

  // Order of key bytes in the tag, over the first n bytes.
  int Order(const std::string& a, const std::string& b, std::size_t n) const {
    // memcmp compares unsigned bytes, so \xe9 comes after 'b' and \x01 before the blank, whatever
    // the sign of char. With n of 0 all keys are equal.
    const int order = std::memcmp(a.data(), b.data(), n);
    return descending_ ? -order : order;
  }
  // The first entry whose first bytes do not come before the prefix.
  const Entry* SeekPrefix(const std::string& prefix) const {
    // An empty prefix matches the first entry. In a descending tag with keys "b" and "a", the
    // prefix "a" passes over "b", because Order is negative there.
    for (const Entry& e : entries_)
      if (Order(e.key, prefix, prefix.size()) >= 0) return &e;
    return nullptr;
  }
  void Insert(const std::string& key, std::uint32_t record) {
    for (const Entry& e : entries_) {
      // A unique tag keeps the first record of a key and drops later ones; other tags drop only an
      // exact repeat of key and record.
      if (e.key == key && (unique_ || e.record == record)) return;
    }
    Entry entry{key, record};
    auto at = std::lower_bound(entries_.begin(), entries_.end(), entry,
                               [&](const Entry& a, const Entry& b) {
                                 const int order = Order(a.key, b.key, length_);
                                 // Only the key order is turned round in a descending tag; records
                                 // under equal keys ascend in both directions.
                                 return order != 0 ? order < 0 : a.record < b.record;
                               });
    entries_.insert(at, entry);
  }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::size_t length_;
  bool descending_;
  bool unique_;
  std::vector<Entry> entries_;
};

void ExpectWalkIs(xbase::MdxTag* tag, const std::vector<Entry>& entries) {
  xbase::MdxCursor cursor;
  std::size_t n = 0;
  for (int r = tag->First(&cursor); r == 0; r = tag->Next(&cursor), ++n) {
    // Stops a walk that yields too many entries before the list is read past its end; the count
    // after the loop catches one that ends too early.
    ASSERT_LT(n, entries.size());
    ASSERT_EQ(cursor.key, entries[n].key) << "entry " << n;
    ASSERT_EQ(cursor.record, entries[n].record) << "entry " << n;
  }
  EXPECT_EQ(n, entries.size());
}

TEST(IndexModel, RandomSeeksInsertsAndRemovalsAgreeWithASortedList) {
  tableutil::ScratchDir dir;
  const std::string path = dir.File("MODEL.MDX");
  const char alphabet[] = {' ', '\x01', 'a', 'b', '\xe9'};
  for (int descending = 0; descending < 2; ++descending) {
    for (int unique = 0; unique < 2; ++unique) {
      for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("descending " + std::to_string(descending) + " unique " +
                     std::to_string(unique) + " seed " + std::to_string(seed));
        // The seed differs for each round and is fixed, so a failing round can be run again with
        // the same steps.
        std::mt19937 random(static_cast<unsigned>(seed * 7 + descending * 3 + unique));
        const int key_length = 3 + static_cast<int>(random() % 6);
        const std::vector<xbase::MdxTagDesc> tags = {
            {"T", "F", "", 'C', key_length, unique != 0, descending != 0}};
        xbase::MdxFile file;
        // Each round uses the same path, so Create has to replace the file the round before left
        // there.
        ASSERT_EQ(file.Create(path, "MODEL", tags, 0), 0);
        xbase::MdxTag* tag = file.TagAt(0);
        Model model(key_length, descending != 0, unique != 0);
        std::uint32_t next_record = 1;
        auto random_key = [&] {
          std::string key(static_cast<std::size_t>(key_length), ' ');
          for (char& c : key) c = alphabet[random() % sizeof alphabet];
          return key;
        };
        for (int step = 0; step < 2000; ++step) {
          std::string key = random_key();
          // The length runs from 0 to the whole key, so both the empty prefix and the exact key
          // are sought.
          const std::string prefix = key.substr(0, random() % (key.size() + 1));
          xbase::MdxCursor cursor;
          // The cursor is left on the first entry not before the prefix even when that entry does
          // not match; the result is 0 only for a match. The cursor is invalid only when no such
          // entry exists.
          const int found =
              tag->SeekPrefix(prefix.data(), static_cast<int>(prefix.size()), &cursor);
          const Entry* want = model.SeekPrefix(prefix);
          const bool want_found =
              want != nullptr && std::memcmp(want->key.data(), prefix.data(), prefix.size()) == 0;
          ASSERT_EQ(found == 0, want_found) << "step " << step;
          ASSERT_EQ(cursor.valid, want != nullptr) << "step " << step;
          if (want != nullptr) {
            ASSERT_EQ(cursor.key, want->key) << "step " << step;
            ASSERT_EQ(cursor.record, want->record) << "step " << step;
          }
          // FindPrefix must return the same status as SeekPrefix, but its cursor is valid only on
          // a match.
          xbase::MdxCursor found_cursor;
          ASSERT_EQ(tag->FindPrefix(prefix.data(), static_cast<int>(prefix.size()), &found_cursor),
                    found)
              << "step " << step;
          ASSERT_EQ(found_cursor.valid, want_found) << "step " << step;
          if (want_found) {
            ASSERT_EQ(found_cursor.record, want->record) << "step " << step;
          }
          // About seven steps in ten insert and the rest remove, so the tree grows over the round
          // while entries keep leaving it.
          if (random() % 10 < 7) {
            // Mostly a key that begins with the prefix just sought.
            if (random() % 4 == 0) key = random_key();
            // About one insert in three takes the record number of a present entry, so one record
            // can stand under several keys and an exact repeat can occur.
            const std::uint32_t record =
                random() % 3 == 0 && !model.entries().empty()
                    ? model.entries()[random() % model.entries().size()].record
                    : next_record++;
            // An insert that the tag drops as a duplicate still has to return 0; the model drops
            // the same one.
            ASSERT_EQ(tag->Insert(key.data(), record), 0);
            model.Insert(key, record);
          } else if (!model.entries().empty()) {
            const std::size_t i = random() % model.entries().size();
            const Entry gone = model.entries()[i];
            ASSERT_EQ(tag->Remove(gone.key.data(), gone.record), 0);
            model.entries().erase(model.entries().begin() + static_cast<std::ptrdiff_t>(i));
          }
        }
        // The full walk comes once a round, first on the open tag and then on a newly opened file,
        // which tells a wrong tree from a wrong write.
        ExpectWalkIs(tag, model.entries());
        ASSERT_EQ(file.Flush(), 0);
        file.Close();
        xbase::MdxFile again;
        ASSERT_EQ(again.Open(path, false, true), 0);
        ExpectWalkIs(again.TagAt(0), model.entries());
      }
    }
  }
}

}  // namespace

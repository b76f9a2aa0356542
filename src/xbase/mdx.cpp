/*
 * Keeps a multiple-tag index file in memory as trees of keys and writes it back in blocks. Open
 * checks the header, the tag table and, when asked, the nodes before a tag can be used, while
 * CreateInMemory makes the same structures without a file. The tags share one node store and point
 * into the MdxFile's private state, so they are dropped before the store is reset. Changes to
 * entries touch memory alone until Flush writes dirty nodes, then the headers of changed tags,
 * then the file header. Cursors carry a copy of their key and record, with which they find their
 * place again after a change.
 */
#include "xbase/mdx.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "system/dates.h"
#include "xbase/failure.h"
#include "xbase/mdx_format.h"
#include "xbase/mdx_keys.h"
#include "xbase/mdx_tree.h"
#include "xbase/names.h"
#include "xbase/report.h"
#include "xbase/status.h"

namespace xbase {

namespace {

using mdx::NodeStore;
using mdx::TagHeader;
using mdx::TagSlot;
using mdx::Tree;
using mdx::TreeNode;
using mdx::TreePath;

// Deeper than any tree of 1024-byte blocks can grow; a deeper walk is a loop.
constexpr int kMaxTreeDepth = 32;
// Holds both for tags made here and for tags read from a file.
constexpr int kMaxCharacterKeyLength = 240;
// Blocks gathered into one write when they lie side by side in the file.
constexpr std::size_t kWriteRunBlocks = 256;

// Fills the three date bytes of a header; the year 2024 is stored as 124.
void Today(unsigned char date[3]) {
  os::LocalDate today;
  (void)os::Today(&today);
  date[0] = static_cast<unsigned char>(today.year - 1900);  // years since 1900
  date[1] = static_cast<unsigned char>(today.month);
  date[2] = static_cast<unsigned char>(today.day);
}

// A key expression that is one field name.
bool IsSingleField(const std::string& expression) {
  // A leading digit rules out a field name, so "2ND" fails here, while "UPPER(NAME)" fails in the
  // loop on its parenthesis and "LAST_NAME" passes.
  if (expression.empty() || std::isdigit(static_cast<unsigned char>(expression[0]))) return false;
  for (char c : expression) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// The result 0 means that the type sets no length of its own. It is also what an unknown type
// gives, so callers check the type first.
int FixedKeyLength(char type) {
  if (type == 'D') return kDateKeyLength;
  if (type == 'N') return kNumericKeyLength;
  return 0;
}

// Change counts: each tag counts its changes within a range of its own, so
// a cursor kept from another tag, or from before a reopen, never passes for
// a current one and finds its place again by key.
constexpr int kVersionRangeBits = 32;
// The first call gives 1 << 32, the next 2 << 32, and so on; 0 is not given out. The lower 32 bits
// are left for the tag to count its changes in.
std::uint64_t NewVersionRange() {
  static std::uint64_t ranges = 0;
  return ++ranges << kVersionRangeBits;
}

// Blocks of the file, read one at a time (a tree grown by inserts lies in
// the file in no useful order).  A block stays readable until the next Read.
class BlockReader {
 public:
  // The file is borrowed, not owned, and has to stay open as long as blocks are read.
  BlockReader(const File* file, std::size_t block_bytes) : file_(file), block_bytes_(block_bytes) {}
  // Null when the block cannot be read whole.
  const unsigned char* Read(std::uint32_t page) {
    // Widened before the multiplication, because the byte offset of a high page number does not
    // fit in 32 bits.
    const std::uint64_t offset = static_cast<std::uint64_t>(page) * mdx::kPageSize;
    block_.resize(block_bytes_);
    std::size_t done = 0;
    // A short read counts as a failure: the buffer is used again for each block, so its tail would
    // still hold bytes of the block read before.
    if (file_->ReadAt(offset, block_.data(), block_.size(), &done) != 0 || done != block_bytes_) {
      return nullptr;
    }
    return block_.data();
  }

 private:
  const File* file_;
  std::size_t block_bytes_;
  std::vector<unsigned char> block_;
};

// One tag: its description, its header as stored in the file, and the tree of its entries. The
// store, path and writable pointers refer to members of MdxFile::Impl, which must outlive the tag.
class Tag : public MdxTag {
 public:
  Tag(NodeStore* store, const std::string* path, const bool* writable, MdxTagDesc desc,
      TagHeader header, std::uint32_t header_page, std::vector<unsigned char> header_block)
      : desc_(std::move(desc)),
        header_(std::move(header)),
        header_page_(header_page),
        header_block_(std::move(header_block)),
        path_(path),
        writable_(writable),
        tree_(store, desc_.key_type, desc_.key_length, header_.key_record_length, header_.max_keys,
              desc_.descending) {
    // Sets the root's page number and loads nothing; the nodes arrive through LoadTree or, for a
    // new tag, through Own.
    tree_.set_root(header_.root_page);
  }

  const MdxTagDesc& desc() const override { return desc_; }
  // Changes the flag and marks the header for writing. Entries already in the tree stay as they
  // are, and the version does not move, so cursors remain current.
  void SetUnique(bool unique) override {
    desc_.unique = unique;
    changed_ = true;
  }

  int Build(const char* keys, const std::uint32_t* records, std::size_t count) override;
  int Insert(const char* key, std::uint32_t record) override;
  int Remove(const char* key, std::uint32_t record) override;
  int First(MdxCursor* cursor) override;
  int Next(MdxCursor* cursor) override;
  int NextRecords(MdxCursor* cursor, std::uint32_t* records, std::size_t max,
                  std::size_t* got) override;
  int SeekPrefix(const char* prefix, int length, MdxCursor* cursor) override;
  int FindPrefix(const char* prefix, int length, MdxCursor* cursor) override;
  int SeekEntry(const char* key, std::uint32_t record, MdxCursor* cursor) override;
  std::size_t KeyCount() const override { return tree_.key_count(); }

  Tree& tree() { return tree_; }
  std::uint32_t header_page() const { return header_page_; }
  int key_record_length() const { return header_.key_record_length; }
  int max_keys() const { return header_.max_keys; }
  bool changed() const { return changed_; }
  void MarkChanged() { changed_ = true; }
  // The header block as it goes to the file; clears the change mark.
  const std::vector<unsigned char>& EncodeHeader();

 private:
  int Changing();
  int Place(bool found, MdxCursor* cursor);

  MdxTagDesc desc_;
  TagHeader header_;
  std::uint32_t header_page_;
  // Starts as the block read from the file, or as zeros for a new tag; EncodeHeader writes the
  // current header into it.
  std::vector<unsigned char> header_block_;
  // A pointer rather than a copy, so that messages follow a rename or the temporary path of
  // SaveAs.
  const std::string* path_;
  const bool* writable_;
  // Must be declared after desc_ and header_: members are constructed in order of declaration, and
  // the tree's arguments are read from those two.
  Tree tree_;
  bool changed_ = false;
  std::uint64_t version_ = NewVersionRange();
};

// Comes first in Build, Insert and Remove. It refuses a tag opened for reading, marks the header
// for writing and moves the version on, which makes cursors placed earlier look up their entry
// again.
int Tag::Changing() {
  if (!*writable_) return ReportError(*path_, "opened for reading only", kErrorWrite);
  changed_ = true;
  // When the lower 32 bits reach 0, the count has run into the start of the next range, which
  // another tag may hold: 0x1FFFFFFFF + 1 is 0x200000000, the second range. A fresh range is taken
  // instead.
  if ((++version_ & ((std::uint64_t{1} << kVersionRangeBits) - 1)) == 0)
    version_ = NewVersionRange();
  return kOk;
}

// A number whose order is the tag order of the key's first bytes, so that
// most comparisons of a bulk sort need not touch the keys themselves.
std::uint64_t SortPrefix(char type, bool descending, const char* key, int key_length) {
  // Stays 0 for type N, so numeric keys all get the same prefix and their order is settled by
  // CompareEntries in Build.
  std::uint64_t prefix = 0;
  if (type == 'C') {
    for (int i = 0; i < 8; ++i) {
      // The first byte lands in the highest place, so comparing the numbers compares the bytes
      // from left to right, unsigned. A short key is filled with zeros: "AB" gives
      // 0x4142000000000000.
      prefix = prefix << 8 | (i < key_length ? static_cast<unsigned char>(key[i]) : 0u);
    }
  } else if (type == 'D') {
    double value;
    std::memcpy(&value, key, sizeof value);
    if (value == 0.0) value = 0.0;  // -0.0 equals 0.0 and must sort with it
    // The bits 0x3FF0000000000000 of 1.0 get the top bit set and become 0xBFF0000000000000. Those
    // of -1.0, 0xBFF0000000000000, are inverted to 0x400FFFFFFFFFFFFF, which is smaller, as it
    // should be.
    std::memcpy(&prefix, &value, sizeof prefix);
    // An IEEE double turned into a number of the same order.
    prefix = (prefix >> 63) != 0 ? ~prefix : prefix | (1ull << 63);
  }
  // Inverting the bits reverses the order, so Build can compare prefixes upwards for both
  // directions.
  return descending ? ~prefix : prefix;
}

// Replaces the tree's contents with count entries whose keys lie one after another in keys, in any
// order. It sorts small items that refer to keys by index, so the keys themselves are not moved.
int Tag::Build(const char* keys, const std::uint32_t* records, std::size_t count) {
  int status = Changing();
  if (status != kOk) return status;
  const std::size_t length = static_cast<std::size_t>(desc_.key_length);
  // Two numbers in tag order hold a character key's first sixteen bytes, so
  // that keys of up to sixteen bytes (telephone numbers) are sorted without
  // reading the keys themselves again.
  struct SortItem {
    std::uint64_t prefix;
    std::uint64_t next;
    std::uint32_t record;
    std::uint32_t index;
  };
  // With up to sixteen bytes, prefix and next together hold the entire key. Equal numbers then
  // mean equal keys, and the record number alone decides.
  const bool whole = desc_.key_type == 'C' && desc_.key_length <= 16;
  std::vector<SortItem> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* key = keys + i * length;
    std::uint64_t next = 0;
    // Bytes 9 to 16 of the key. For keys of eight bytes or fewer next stays 0 in all items and has
    // no say in the sort.
    if (desc_.key_type == 'C' && desc_.key_length > 8)
      next = SortPrefix('C', desc_.descending, key + 8, desc_.key_length - 8);
    items[i] = {SortPrefix(desc_.key_type, desc_.descending, key, desc_.key_length), next,
                records[i], static_cast<std::uint32_t>(i)};
  }
  std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.next != b.next) return a.next < b.next;
    if (whole) return a.record < b.record;
    // Reached when the numbers tie without holding the whole key: long character keys with the
    // same first sixteen bytes, equal dates, and all numeric keys.
    return tree_.CompareEntries(keys + std::size_t{a.index} * length, a.record,
                                keys + std::size_t{b.index} * length, b.record) < 0;
  });
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = items[i].index;
  items = {};
  if (desc_.unique && !order.empty()) {
    // Equal keys are neighbours after the sort, so comparing with the last kept one is enough, and
    // the first of a group stays. Character keys "B", "A", "A" with records 1, 3, 2 sort to
    // indexes 2, 1, 0; index 1 is dropped, and "A" with record 2 and "B" with record 1 remain.
    std::size_t kept = 1;
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (tree_.CompareKeys(keys + order[i] * length, keys + order[kept - 1] * length) != 0) {
        order[kept++] = order[i];
      }
    }
    order.resize(kept);
  }
  // The keys and records are still in the caller's order; order lists the indexes of the entries
  // to store, in tag order.
  tree_.BuildSorted(keys, records, order, tree_.Pages());
  return kOk;
}

// Adds one entry. Where a unique tag already has the key, the entry is dropped and kOk returned
// all the same; the version has moved by then, so cursors search again although the tree is
// unchanged.
int Tag::Insert(const char* key, std::uint32_t record) {
  int status = Changing();
  if (status != kOk) return status;
  if (desc_.unique) {
    TreePath path;
    // The search may stop on a different key when this one is absent, hence the comparison of the
    // entry it found.
    if (tree_.SeekKey(key, &path) && tree_.CompareKeys(tree_.KeyAt(path), key) == 0) {
      return kOk;  // a unique tag keeps the record that came first
    }
  }
  tree_.Insert(key, record);
  return kOk;
}

// Reports kOk whatever the tree found, so the result does not tell whether the entry existed.
int Tag::Remove(const char* key, std::uint32_t record) {
  int status = Changing();
  if (status != kOk) return status;
  tree_.Remove(key, record);
  return kOk;
}

// The common end of the cursor movements. A hit copies record, key and version into the cursor, so
// that Next can recover the position later without the path; a miss clears the path and makes the
// cursor invalid.
int Tag::Place(bool found, MdxCursor* cursor) {
  if (!found) {
    cursor->valid = false;
    cursor->path.clear();
    return kEndOfTable;
  }
  cursor->valid = true;
  cursor->record = tree_.RecordAt(cursor->path);
  cursor->key.assign(tree_.KeyAt(cursor->path), static_cast<std::size_t>(desc_.key_length));
  cursor->version = version_;
  return kOk;
}

// Needs nothing from the cursor's earlier state; on an empty tag the cursor becomes invalid and
// the result is kEndOfTable.
int Tag::First(MdxCursor* cursor) { return Place(tree_.First(&cursor->path), cursor); }

// Steps along the saved path while the tag is unchanged. After a change the path may lead to nodes
// that were split or moved, so the position is found again from the key and record kept in the
// cursor.
int Tag::Next(MdxCursor* cursor) {
  if (!cursor->valid) return kEndOfTable;
  if (cursor->version == version_ && !cursor->path.empty()) {
    return Place(tree_.Step(&cursor->path), cursor);
  }
  // A key of another length cannot have come from this tag, and the search would read key_length
  // bytes from it.
  if (cursor->key.size() != static_cast<std::size_t>(desc_.key_length)) {
    return Place(false, cursor);
  }
  // The tag changed since the cursor was placed: find its entry again.
  std::string key = cursor->key;
  // Finds the first entry not before the old one. If the old entry is still there, one step leads
  // past it; if it was removed, the entry found is already the next. With A/1, B/5 and C/2 and the
  // cursor on B/5, both cases end on C/2.
  bool found =
      tree_.LowerBound(mdx::EntryAtProbe(&tree_, key.data(), cursor->record), &cursor->path);
  if (found && tree_.RecordAt(cursor->path) == cursor->record &&
      tree_.CompareKeys(tree_.KeyAt(cursor->path), key.data()) == 0) {
    found = tree_.Step(&cursor->path);
  }
  return Place(found, cursor);
}

// Gives up to max record numbers in one call. At the end it returns kEndOfTable although *got may
// be above 0: with 30 entries left and max 100, *got is 30. Callers therefore have to use *got
// before they act on the status.
int Tag::NextRecords(MdxCursor* cursor, std::uint32_t* records, std::size_t max, std::size_t* got) {
  *got = 0;
  if (!cursor->valid) return kEndOfTable;
  // A cursor placed before the tag changed finds its entry again first.
  if (cursor->version != version_ || cursor->path.empty()) {
    // Without room for a record, Next must not run here, since it would move the cursor past an
    // entry that the caller is not given.
    if (max == 0) return kOk;
    if (const int r = Next(cursor); r != kOk) return r;
    records[(*got)++] = cursor->record;
  }
  *got += tree_.StepRecords(&cursor->path, records + *got, max - *got);
  // At the end the path is gone, as after Next at the end.
  return Place(*got == max && !cursor->path.empty(), cursor);
}

// Places the cursor on the entry where the search ends, even when that entry does not match. The
// result is then kEndOfTable while the cursor stays valid there; FindPrefix makes it invalid
// instead.
int Tag::SeekPrefix(const char* prefix, int length, MdxCursor* cursor) {
  const int key_length = desc_.key_length;
  // A negative length counts as 0 and an excessive one is cut to the key length, which keeps the
  // copies and comparisons below inside the key.
  length = std::clamp(length, 0, key_length);
  if (desc_.key_type != 'C') {
    // Date and numeric keys are sought whole; a short one is zero-filled.
    std::string key(static_cast<std::size_t>(key_length), '\0');
    std::memcpy(key.data(), prefix, static_cast<std::size_t>(length));
    int status = Place(tree_.SeekKey(key.data(), &cursor->path), cursor);
    if (status == kOk && tree_.CompareKeys(cursor->key.data(), key.data()) != 0) {
      return kEndOfTable;
    }
    return status;
  }
  int status =
      Place(tree_.SeekPrefix(prefix, static_cast<std::size_t>(length), &cursor->path), cursor);
  // A length of 0 compares no bytes, so whatever entry the search finds counts as a match.
  if (status == kOk &&
      std::memcmp(cursor->key.data(), prefix, static_cast<std::size_t>(length)) != 0) {
    return kEndOfTable;
  }
  return status;
}

// Gives the same hits as SeekPrefix, but a miss leaves the cursor invalid and without a path.
int Tag::FindPrefix(const char* prefix, int length, MdxCursor* cursor) {
  if (desc_.key_type != 'C') {
    const int status = SeekPrefix(prefix, length, cursor);
    // SeekPrefix may have left the cursor valid on a neighbouring entry, so the miss is placed
    // again to clear it.
    return status == kOk ? kOk : Place(false, cursor);
  }
  const std::size_t bytes = static_cast<std::size_t>(std::clamp(length, 0, desc_.key_length));
  // A miss is told from the entry the descent ends on, before anything of
  // that entry is copied into the cursor.
  const bool found = tree_.SeekPrefix(prefix, bytes, &cursor->path) &&
                     mdx::CompareBytes(tree_.KeyAt(cursor->path), prefix, bytes) == 0;
  return Place(found, cursor);
}

// Finds the first entry at or after this key and record. kOk does not mean an exact hit; a caller
// that needs one has to compare the cursor's key and record.
int Tag::SeekEntry(const char* key, std::uint32_t record, MdxCursor* cursor) {
  return Place(tree_.LowerBound(mdx::EntryAtProbe(&tree_, key, record), &cursor->path), cursor);
}

// Brings the header up to date from the tree and the description and encodes it into
// header_block_. The returned reference is to that member and changes with the next call.
const std::vector<unsigned char>& Tag::EncodeHeader() {
  if (changed_) {
    // Runs from 1 to 255 and then starts again at 1, so a changed tag does not store 0: 255 + 1 is
    // 256, which becomes 1.
    header_.counter =
        static_cast<unsigned char>(header_.counter + 1 == 256 ? 1 : header_.counter + 1);
    Today(header_.date);
  }
  header_.root_page = tree_.root();
  header_.tree_pages =
      static_cast<std::uint32_t>(tree_.node_count() * static_cast<std::size_t>(mdx::kBlockPages));
  header_.unique = desc_.unique;
  // The unique bit is replaced and the other bits, such as the one for descending order, are kept.
  header_.key_format = static_cast<unsigned char>((header_.key_format & ~mdx::kKeyFormatUnique) |
                                                  (desc_.unique ? mdx::kKeyFormatUnique : 0));
  header_.has_keys = tree_.key_count() > 0;
  mdx::EncodeTagHeader(header_, header_block_.data());
  changed_ = false;
  return header_block_;
}

}  // namespace

// The state behind MdxFile. It is in use when file is open or in_memory is set; the tags read path
// and writable through pointers, so both must stay at their addresses.
struct MdxFile::Impl {
  File file;
  std::string path;
  bool writable = false;
  bool in_memory = false;  // made here, not read from a file
  bool header_changed = false;
  mdx::FileHeader header;
  std::vector<unsigned char> header_area;
  NodeStore store;  // before the tags, which point into it
  std::vector<std::unique_ptr<Tag>> tags;

  // For a file that turns out to be damaged while it is opened: reports the cause, then drops
  // whatever was loaded, so no half-read index remains.
  int Fail(const std::string& cause) {
    int status = ReportError(path, cause, kErrorIndexFormat);
    Reset();
    return status;
  }
  // The tags go first because their trees point into the store. Nothing is written here, and path,
  // header and header_area keep their old values until the next open or create sets them.
  void Reset() {
    tags.clear();
    store.Reset(mdx::kBlockPages, mdx::kFirstBlockPage);
    file.Close();
    writable = false;
    in_memory = false;
    header_changed = false;
  }

  // Notes the system's error number before the report and turns the failure into a status, so
  // callers need to look only at kOk.
  int WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (const int error = file.WriteAt(offset, data, size); error != 0) {
      NoteSystemError(error);
      return ReportError(path, "cannot be written", kErrorWrite);
    }
    return kOk;
  }
  int WriteNodes();
  int WriteHeaderArea();

  bool PageInRange(std::uint32_t page) const;
  int LoadTags(BlockReader* data, bool trees);
  bool LoadTree(BlockReader* data, Tag* tag, std::vector<char>* visited, std::string* cause);
  bool LoadNode(BlockReader* data, Tag* tag, std::uint32_t page, int depth, int* leaf_depth,
                std::vector<char>* visited, std::string* high_key, std::uint32_t* high_record,
                std::string* cause);
};

MdxFile::MdxFile() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete type of Impl to destroy it.
MdxFile::~MdxFile() = default;

// An index made in memory counts as open before it has any file.
bool MdxFile::IsOpen() const { return impl_->file.IsOpen() || impl_->in_memory; }
// Computed from the store's page count, not asked of the system; Flush cuts a longer file to this
// same length.
std::uint64_t MdxFile::WrittenBytes() const {
  return static_cast<std::uint64_t>(impl_->store.pages_in_file()) * mdx::kPageSize;
}
unsigned char MdxFile::language() const { return impl_->header.language; }
int MdxFile::TagCount() const { return static_cast<int>(impl_->tags.size()); }
// Indexes start at 0, whereas the tag table in the file numbers its slots from 1. The tag stays
// owned by this object and is gone after Close or another open.
MdxTag* MdxFile::TagAt(int index) {
  if (index < 0 || index >= TagCount()) return nullptr;
  return impl_->tags[static_cast<std::size_t>(index)].get();
}
File& MdxFile::file() { return impl_->file; }

// Upper and lower case are taken as equal; null when no tag has the name.
MdxTag* MdxFile::FindTag(const char* name) {
  std::string wanted = UpperCase(name);
  for (auto& tag : impl_->tags) {
    if (UpperCase(tag->desc().name) == wanted) return tag.get();
  }
  return nullptr;
}

// Does not flush, so changes made since the last Flush are lost.
void MdxFile::Close() { impl_->Reset(); }
// Changes the name kept here, which the tags see through their pointer; the file on disk is not
// touched.
void MdxFile::Renamed(const std::string& path) { impl_->path = path; }

namespace {

// Checks a tag description and fills in what follows from it.
bool CheckTagDesc(MdxTagDesc* desc, std::string* cause) {
  // Upper case is set here first, so that CreateInMemory can find duplicate names by a plain
  // comparison.
  desc->name = UpperCase(desc->name);
  if (desc->name.empty() || desc->name.size() > static_cast<std::size_t>(mdx::kMaxTagNameLength)) {
    *cause = "tag name \"" + desc->name + "\" is empty or longer than 10 characters";
    return false;
  }
  if (desc->key_type != 'C' && desc->key_type != 'D' && desc->key_type != 'N') {
    *cause = "tag " + desc->name + " has a key type other than C, D or N";
    return false;
  }
  // Dates and numbers get their fixed length whatever the caller gave; a wrong length is an error
  // for character keys alone.
  if (FixedKeyLength(desc->key_type) != 0) desc->key_length = FixedKeyLength(desc->key_type);
  if (desc->key_length < 1 || desc->key_length > kMaxCharacterKeyLength) {
    *cause = "tag " + desc->name + " has a key length of " + std::to_string(desc->key_length);
    return false;
  }
  if (desc->expression.empty() ||
      desc->expression.size() > static_cast<std::size_t>(mdx::kMaxExpressionLength)) {
    *cause = "tag " + desc->name + " has an empty or too long key expression";
    return false;
  }
  return true;
}

// Links the tags into the binary tree of names that the tag table carries,
// inserting them in creation order.
void ThreadTagNames(std::vector<TagSlot>* slots) {
  // Slot numbers start at 1, and 0 means no link. The first tag is the root: NAME, CITY, ZIP, DATE
  // give slot 1 the lower link 2 and the higher link 3, and DATE, lower than NAME but higher than
  // CITY, becomes the higher link of slot 2 with 2 as its parent.
  for (std::size_t i = 1; i < slots->size(); ++i) {
    int at = 1;
    for (;;) {
      TagSlot& node = (*slots)[static_cast<std::size_t>(at - 1)];
      bool lower = (*slots)[i].name < node.name;
      int& next = lower ? node.lower : node.higher;
      // A free link takes the new slot; otherwise the walk goes on below it. It ends because links
      // lead only to slots inserted earlier.
      if (next == 0) {
        next = static_cast<int>(i + 1);
        (*slots)[i].parent = at;
        break;
      }
      at = next;
    }
  }
}

}  // namespace

// Builds the index in memory before the file is created, so a faulty tag description is refused
// before the disk is touched.
int MdxFile::Create(const std::string& path, const std::string& table_base_name,
                    const std::vector<MdxTagDesc>& tags, unsigned char language_driver) {
  int status = CreateInMemory(path, table_base_name, tags, language_driver);
  if (status != kOk) return status;
  if (const int error = impl_->file.Create(path); error != 0) {
    NoteSystemError(error);
    status = ReportError(path, "cannot be created", kErrorCreate);
    impl_->Reset();
    return status;
  }
  status = Flush();
  if (status != kOk) impl_->Reset();
  return status;
}

// Writes an index made in memory to a new file and closes that file again; the index itself stays
// in memory under its former name. The path is switched in between so that errors name the new
// file.
int MdxFile::SaveAs(const std::string& path, bool sync) {
  Impl& impl = *impl_;
  if (!impl.in_memory && !impl.file.IsOpen()) return kErrorNoTable;
  const std::string named = impl.path;
  impl.path = path;
  if (const int error = impl.file.Create(path); error != 0) {
    impl.path = named;
    NoteSystemError(error);
    return ReportError(path, "cannot be created", kErrorCreate);
  }
  // The new file is empty, so nodes and headers must be written even if an earlier save left them
  // unmarked.
  impl.store.MarkAllDirty();
  for (auto& tag : impl.tags) tag->MarkChanged();
  impl.header_changed = true;
  int status = Flush();
  if (status == kOk && sync && impl.file.Sync() != 0)
    status = ReportError(path, "cannot be stored on disk", kErrorSync);
  impl.file.Close();
  impl.path = named;
  return status;
}

// Resets this object first, so the former index is gone even when the descriptions are refused.
// They are all checked before any tag is made.
int MdxFile::CreateInMemory(const std::string& path, const std::string& table_base_name,
                            const std::vector<MdxTagDesc>& tags, unsigned char language_driver) {
  Impl& impl = *impl_;
  impl.Reset();
  impl.path = path;
  // A copy, because CheckTagDesc changes names and key lengths.
  std::vector<MdxTagDesc> descs = tags;
  std::string cause;
  if (descs.empty() || descs.size() > static_cast<std::size_t>(mdx::kMaxTags)) {
    return ReportError(path, "an index holds 1 to 47 tags", kErrorKeyExpression);
  }
  for (std::size_t i = 0; i < descs.size(); ++i) {
    if (!CheckTagDesc(&descs[i], &cause)) return ReportError(path, cause, kErrorKeyExpression);
    // Only earlier descriptions are compared: they have been through CheckTagDesc and are in upper
    // case, as is the current one.
    for (std::size_t j = 0; j < i; ++j) {
      if (descs[j].name == descs[i].name) {
        return ReportError(path, "two tags are named " + descs[i].name, kErrorKeyExpression);
      }
    }
  }
  impl.writable = true;
  impl.in_memory = true;
  impl.header = mdx::FileHeader{};
  Today(impl.header.created);
  std::memcpy(impl.header.updated, impl.header.created, 3);
  impl.header.base_name = UpperCase(table_base_name.substr(0, mdx::kMaxBaseNameLength));
  impl.header.language = language_driver;
  impl.header.tag_count = static_cast<int>(descs.size());
  impl.header_area.assign(mdx::kHeaderAreaSize, 0);
  impl.header_area[mdx::kSlotZeroHigherThread] = 1;

  std::vector<TagSlot> slots;
  for (auto& desc : descs) {
    TagHeader header;
    header.key_format = static_cast<unsigned char>(
        mdx::kKeyFormatBase | (desc.descending ? mdx::kKeyFormatDescending : 0) |
        (desc.unique ? mdx::kKeyFormatUnique : 0));
    header.key_type = desc.key_type;
    header.language = language_driver;
    header.key_length = desc.key_length;
    header.key_record_length = mdx::KeyRecordLength(desc.key_length);
    header.max_keys = mdx::MaxKeysPerNode(mdx::kBlockSize, header.key_record_length);
    header.secondary_type = desc.key_type == 'D' ? 1 : 0;
    header.unique = desc.unique;
    header.expression = desc.expression;
    header.filter = desc.filter;
    header.filter_present = !desc.filter.empty();
    header.single_field = IsSingleField(desc.expression);
    Today(header.date);
    // Each tag gets a place for its header and an empty root node, so even a tag without entries
    // has a tree.
    std::uint32_t header_page = impl.store.AllocatePage();
    TreeNode* root = impl.store.Allocate();
    // Has to be set before the Tag is made, since its constructor copies the header and takes the
    // root page from it.
    header.root_page = root->page;
    slots.push_back(TagSlot{header_page, desc.name, desc.key_type, 0, 0, 0});
    auto tag = std::make_unique<Tag>(&impl.store, &impl.path, &impl.writable, desc, header,
                                     header_page, std::vector<unsigned char>(mdx::kBlockSize, 0));
    // Hands the root node to the tree; the node count is set by hand because this node did not
    // come through LoadNode, which counts.
    tag->tree().Own(root);
    tag->tree().set_node_count(1);
    tag->SetUnique(desc.unique);  // marks the header for writing
    impl.tags.push_back(std::move(tag));
  }
  // Waits until all slots exist, because a later tag changes the links of earlier ones; only then
  // can the slots be encoded.
  ThreadTagNames(&slots);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    mdx::EncodeTagSlot(
        slots[i], impl.header_area.data() + mdx::kTagTableOffset + (i + 1) * mdx::kTagSlotLength);
  }
  impl.header_changed = true;
  return kOk;
}

bool MdxFile::Impl::PageInRange(std::uint32_t page) const {
  // Used as a divisor below, so it must not be 0; Open checks it before LoadTags runs. With 2
  // pages to a block and 10 pages in the file, a block at page 8 just fits (8 + 2 = 10), while
  // page 10 is refused.
  const std::uint32_t block_pages = static_cast<std::uint32_t>(header.block_pages);
  // Blocks follow one another from the end of the tag table on.
  return page >= mdx::kFirstBlockPage && (page - mdx::kFirstBlockPage) % block_pages == 0 &&
         static_cast<std::uint64_t>(page) + block_pages <= header.pages_in_file;
}

// Reads the header, checks it and loads the tags. With trees false the tags carry their
// descriptions but no nodes. The checks come in the order of use: the file's size before the
// header is read, the block size before anything is divided by it.
int MdxFile::Open(const std::string& path, bool writable, bool report_open_failure, bool trees) {
  Impl& impl = *impl_;
  impl.Reset();
  impl.path = path;
  int error = writable ? impl.file.OpenReadWrite(path) : impl.file.OpenRead(path);
  if (error != 0) {
    // Returns kNotOpened either way, which a caller can tell from a damaged file; the flag
    // silences this message alone, not those from Fail.
    if (report_open_failure) ReportError(path, "cannot be opened", 0);
    impl.Reset();
    return kNotOpened;
  }
  impl.writable = writable;
  std::uint64_t size = 0;
  if (impl.file.Size(&size) != 0) return impl.Fail("its length cannot be read");
  if (size < mdx::kHeaderAreaSize) return impl.Fail("the file is shorter than its header");
  impl.header_area.assign(mdx::kHeaderAreaSize, 0);
  std::size_t done = 0;
  if (impl.file.ReadAt(0, impl.header_area.data(), mdx::kHeaderAreaSize, &done) != 0 ||
      done != mdx::kHeaderAreaSize) {
    return impl.Fail("the header cannot be read");
  }
  mdx::DecodeFileHeader(impl.header_area.data(), &impl.header);
  const mdx::FileHeader& header = impl.header;
  if (header.version != mdx::kVersion) return impl.Fail("not a dBASE IV index (version byte)");
  // A tag header needs 1024 bytes; dBASE makes blocks of 2 to 32 pages.
  if (header.block_pages < 2 || header.block_pages > 32 ||
      header.block_bytes != header.block_pages * static_cast<int>(mdx::kPageSize)) {
    return impl.Fail("the block size makes no sense");
  }
  if (header.slot_count != mdx::kTagSlots || header.slot_length != mdx::kTagSlotLength) {
    return impl.Fail("the tag table is not 48 slots of 32 bytes");
  }
  if (header.tag_count < 1 || header.tag_count > mdx::kMaxTags) {
    return impl.Fail("the number of tags makes no sense");
  }
  // The page count limits the page numbers accepted later and the size of the visited table, so it
  // is held against the real file size. A file longer than its pages is accepted.
  if (header.pages_in_file < mdx::kFirstBlockPage ||
      static_cast<std::uint64_t>(header.pages_in_file) * mdx::kPageSize > size) {
    return impl.Fail("the header claims more pages than the file holds");
  }
  BlockReader reader(&impl.file, static_cast<std::size_t>(header.block_bytes));
  return impl.LoadTags(&reader, trees);
}

int MdxFile::Impl::LoadTags(BlockReader* data, bool trees) {
  const std::size_t block_bytes = static_cast<std::size_t>(header.block_bytes);
  // Tells the store how many pages the file already has, which is also what WrittenBytes reports
  // from then on.
  store.Reset(header.block_pages, header.pages_in_file);
  // One table for the headers and trees of all tags, so a block claimed twice is found even across
  // tags. Blocks lie block_pages apart, so dividing a page by that number gives each its own
  // index.
  std::vector<char> visited(header.pages_in_file / static_cast<std::uint32_t>(header.block_pages) +
                            1);
  // Starts at 1 because slot 0 holds no tag.
  for (int i = 1; i <= header.tag_count; ++i) {
    TagSlot slot;
    mdx::DecodeTagSlot(header_area.data() + mdx::kTagTableOffset + i * mdx::kTagSlotLength, &slot);
    std::string which = "tag " + std::to_string(i);
    if (slot.name.empty()) return Fail(which + " has no name");
    which = "tag " + slot.name;
    if (!PageInRange(slot.header_page)) return Fail(which + ": its header page is out of range");
    std::size_t block_index = slot.header_page / static_cast<std::uint32_t>(header.block_pages);
    if (visited[block_index]) return Fail(which + ": its header page is used twice");
    visited[block_index] = 1;
    const unsigned char* block = data->Read(slot.header_page);
    if (block == nullptr) return Fail(which + ": its header cannot be read");
    TagHeader tag_header;
    mdx::DecodeTagHeader(block, &tag_header);
    char type = tag_header.key_type;
    if (type != 'C' && type != 'D' && type != 'N') return Fail(which + ": unknown key type");
    int fixed = FixedKeyLength(type);
    if (tag_header.key_length < 1 || tag_header.key_length > kMaxCharacterKeyLength ||
        (fixed != 0 && tag_header.key_length != fixed)) {
      return Fail(which + ": the key length makes no sense");
    }
    int record_length = tag_header.key_record_length;
    // An entry needs its key and a number of four bytes: a key of 10 bytes needs at least 14. At
    // least one such entry must fit in a block.
    if (record_length < tag_header.key_length + 4 ||
        mdx::MaxKeysPerNode(header.block_bytes, record_length) < 1) {
      return Fail(which + ": the key-record length does not fit the key length");
    }
    // A smaller maximum than the block could hold is accepted and used; a larger one would let a
    // node outgrow its block.
    if (tag_header.max_keys < 1 ||
        tag_header.max_keys > mdx::MaxKeysPerNode(header.block_bytes, record_length)) {
      return Fail(which + ": the maximum number of keys per node does not fit a block");
    }
    MdxTagDesc desc;
    desc.name = slot.name;
    desc.expression = tag_header.expression;
    desc.filter = tag_header.filter;
    desc.key_type = type;
    desc.key_length = tag_header.key_length;
    desc.unique = tag_header.unique;
    desc.descending = (tag_header.key_format & mdx::kKeyFormatDescending) != 0;
    // Copied now because LoadTree reads nodes through the same reader, which overwrites the buffer
    // that block points to.
    std::vector<unsigned char> header_block(block, block + block_bytes);
    auto tag = std::make_unique<Tag>(&store, &path, &writable, desc, tag_header, slot.header_page,
                                     std::move(header_block));
    std::string cause;
    if (trees && !LoadTree(data, tag.get(), &visited, &cause)) return Fail(which + ": " + cause);
    tags.push_back(std::move(tag));
  }
  return kOk;
}

bool MdxFile::Impl::LoadTree(BlockReader* data, Tag* tag, std::vector<char>* visited,
                             std::string* cause) {
  // -1 means that no leaf has been met yet; the first one sets the depth that the others must
  // share.
  int leaf_depth = -1;
  std::string high_key;
  std::uint32_t high_record = 0;
  Tree& tree = tag->tree();
  // Both counts start at 0 because LoadNode adds to them node by node.
  tree.set_key_count(0);
  tree.set_node_count(0);
  return LoadNode(data, tag, tree.root(), 0, &leaf_depth, visited, &high_key, &high_record, cause);
}

// Reads one node and, depth first, everything below it, checking each page
// before it is used.  high_key is left empty for a subtree without entries.
bool MdxFile::Impl::LoadNode(BlockReader* data, Tag* tag, std::uint32_t page, int depth,
                             int* leaf_depth, std::vector<char>* visited, std::string* high_key,
                             std::uint32_t* high_record, std::string* cause) {
  // Comes before the table lookup, whose index is within bounds only for a page in range.
  if (!PageInRange(page)) {
    *cause = "page " + std::to_string(page) + " is outside the file or off a block boundary";
    return false;
  }
  std::size_t block_index = page / static_cast<std::uint32_t>(header.block_pages);
  if ((*visited)[block_index]) {
    *cause = "page " + std::to_string(page) + " is reached twice (a loop in the tree)";
    return false;
  }
  (*visited)[block_index] = 1;
  if (depth > kMaxTreeDepth) {
    *cause = "the tree is deeper than any index can be";
    return false;
  }
  Tree& tree = tag->tree();
  const unsigned char* block = data->Read(page);
  if (block == nullptr) {
    *cause = "page " + std::to_string(page) + " cannot be read";
    return false;
  }
  // The block is decoded straight into the node's memory; the node stays
  // where it is while its children are read.
  TreeNode* tree_node = store.Adopt(page, tree.shape());
  mdx::Node& node = tree_node->node;
  const char* node_cause = nullptr;
  // The lengths come from the tag header that LoadTags has checked; a node that does not decode
  // stops the loading of the whole file.
  if (!mdx::DecodeNode(block, static_cast<std::size_t>(header.block_bytes), tree.key_length(),
                       tag->key_record_length(), tag->max_keys(), &node, &node_cause)) {
    *cause = std::string(node_cause) + " (page " + std::to_string(page) + ")";
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(tree.key_length());
  const std::size_t count = static_cast<std::size_t>(node.count);
  tree.set_node_count(tree.node_count() + 1);
  high_key->clear();
  if (node.leaf) {
    // The first leaf reached is the leftmost, since children are read in order.
    if (*leaf_depth < 0) *leaf_depth = depth;
    if (*leaf_depth != depth) {
      *cause = "its leaves are not all at one depth";
      return false;
    }
    tree.set_key_count(tree.key_count() + count);
    if (count > 0) {
      // Entries are in tag order, so the last one is the highest; it is handed up for the node
      // above.
      high_key->assign(node.keys + (count - 1) * length, length);
      *high_record = node.numbers[count - 1];
    }
    return true;
  }
  // An inner node with count keys has count + 1 children. With 2 keys, children 0 and 1 have a key
  // above them, and the highest entry of child 2 becomes that of the whole subtree.
  for (std::size_t i = 0; i <= count; ++i) {
    std::string child_high;
    std::uint32_t child_record = 0;
    if (!LoadNode(data, tag, node.numbers[i], depth + 1, leaf_depth, visited, &child_high,
                  &child_record, cause)) {
      return false;
    }
    if (i < count) {
      // Kept beside the key, so that entries with equal keys can still be told apart by record
      // above the leaves.
      tree_node->high_records[i] = child_record;
      // The key above a child is its highest entry, whatever the block says.
      if (!child_high.empty()) std::memcpy(node.keys + i * length, child_high.data(), length);
    }
    if (i == count) {
      *high_key = child_high;
      *high_record = child_record;
    }
  }
  return true;
}

// Joins nodes that lie side by side into one write. With blocks of 2 pages, dirty nodes at pages
// 4, 6, 8 and 20 make two writes: three blocks at page 4 and one at page 20.
int MdxFile::Impl::WriteNodes() {
  std::vector<TreeNode*> dirty = store.DirtyNodes();
  const std::size_t block_bytes = static_cast<std::size_t>(header.block_bytes);
  std::vector<unsigned char> run;
  std::uint32_t run_start = 0;
  std::uint32_t run_next = 0;
  auto write_run = [&]() -> int {
    // Covers the first node, before which nothing is gathered, and a call without dirty nodes.
    if (run.empty()) return kOk;
    int status =
        WriteAt(static_cast<std::uint64_t>(run_start) * mdx::kPageSize, run.data(), run.size());
    run.clear();
    return status;
  };
  for (TreeNode* node : dirty) {
    // A gap in the pages or a full run starts a new one; 256 blocks of 1024 bytes are 256 KiB,
    // which bounds the buffer.
    if (run.empty() || node->page != run_next || run.size() >= kWriteRunBlocks * block_bytes) {
      int status = write_run();
      if (status != kOk) return status;
      run_start = node->page;
    }
    std::size_t at = run.size();
    run.resize(at + block_bytes);
    mdx::EncodeNode(node->node, node->key_length, node->key_record_length, run.data() + at,
                    block_bytes);
    run_next = node->page + static_cast<std::uint32_t>(header.block_pages);
  }
  // The last run is still waiting when the loop ends.
  int status = write_run();
  if (status != kOk) return status;
  // The marks are cleared after the last write has succeeded, so after a failure the next Flush
  // writes all of these nodes again.
  for (TreeNode* node : dirty) node->dirty = false;
  return kOk;
}

}  // namespace xbase

namespace xbase {

// Rewrites the whole area, tag table included, with the current date and the store's page count.
int MdxFile::Impl::WriteHeaderArea() {
  Today(header.updated);
  header.pages_in_file = store.pages_in_file();
  header.tag_count = static_cast<int>(tags.size());
  mdx::EncodeFileHeader(header, header_area.data());
  return WriteAt(0, header_area.data(), header_area.size());
}

// Writes what changed, and nothing at all when no tag or header is marked, so the dates stay too.
// The file header goes last: if a block before it cannot be written, the file keeps its old page
// count.
int MdxFile::Flush() {
  Impl& impl = *impl_;
  if (!impl.file.IsOpen()) return kErrorNoTable;
  if (!impl.writable) return kOk;
  bool changed = impl.header_changed;
  for (auto& tag : impl.tags) changed = changed || tag->changed();
  if (!changed) return kOk;
  int status = impl.WriteNodes();
  for (auto& tag : impl.tags) {
    if (status != kOk) break;
    // Headers of unchanged tags are not written, so their counter and date stay as they were.
    if (!tag->changed()) continue;
    const std::vector<unsigned char>& block = tag->EncodeHeader();
    status = impl.WriteAt(static_cast<std::uint64_t>(tag->header_page()) * mdx::kPageSize,
                          block.data(), block.size());
  }
  if (status == kOk) status = impl.WriteHeaderArea();
  if (status != kOk) return status;
  impl.header_changed = false;
  // A file that other producers left longer than its pages ends where they do.
  std::uint64_t size = 0;
  std::uint64_t wanted = static_cast<std::uint64_t>(impl.store.pages_in_file()) * mdx::kPageSize;
  int error = 0;
  // A size that cannot be read is passed over, since the contents are already written; only a
  // failed truncation is reported.
  if (impl.file.Size(&size) == 0 && size > wanted && (error = impl.file.Truncate(wanted)) != 0) {
    NoteSystemError(error);
    return ReportError(impl.path, "cannot be shortened", kErrorWrite);
  }
  return kOk;
}

// Flushes first, so that the system has the data it is asked to put on disk. An index opened for
// reading has nothing to store and gives kOk.
int MdxFile::Sync() {
  int status = Flush();
  if (status != kOk) return status;
  if (const int error = impl_->writable ? impl_->file.Sync() : 0; error != 0) {
    NoteSystemError(error);
    return ReportError(impl_->path, "cannot be stored on disk", kErrorSync);
  }
  return kOk;
}

}  // namespace xbase

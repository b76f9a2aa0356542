// Byte layouts of the .MDX production index (all integers little-endian;
// a page is 512 bytes, every page number counts pages from the file start).
//
// File header, page 0:
//   0 version 0x02 | 1-3 created YY MM DD (year - 1900) | 4-19 table base
//   name, upper case, NUL-padded | 20 u16 block size in pages | 22 u16 block
//   size in bytes | 24 production flag 1 | 25 tag slots 48 | 26 slot length
//   32 | 28 u16 tags in use | 30 0 | 31 language driver | 32 u32 pages in
//   file | 36 u32 first free page 0 | 40 u32 free blocks 0 | 44-46 updated
//   YY MM DD | 48-511 unused (other producers leave junk here).
// Tag table, bytes 512-2047: 48 slots of 32 bytes.  Slot 0 is no tag: all
// zero but its "higher" thread (byte 529) = 1, the root of the name tree.
// Slot i (1-based) at 512 + 32 * i:
//   0 u32 page of the tag header | 4-14 name, NUL-padded | 15 key format
//   0x10 | 16 lower thread | 17 higher thread | 18 parent thread (slot
//   numbers of a binary search tree of names, built in creation order) |
//   19 0x02 | 20 key type C/D/N | 21-31 0.
// Tag header, one block:
//   0 u32 root page | 4 u32 tree size in pages | 8 key format: 0x10, +0x08
//   descending, +0x40 unique | 9 key type | 10 0 | 11 language driver |
//   12 u16 key length | 14 u16 max keys per node | 16 u16 secondary type |
//   18 u16 key-record length | 20 update counter | 21-22 0 | 23 unique |
//   24-244 key expression, NUL-terminated | 245 filter present | 246 1 when
//   the tag holds a key | 248 u32 root page | 252 u32 root page | 257-259
//   date YY MM DD | 480 1 for a key of one field name | 762-981 the filter
//   expression, NUL-terminated, when byte 245 is 1.  Readers need nothing
//   past byte 244: the oldest producers leave zeros there.
// B-tree node, one block:
//   0 u32 entry count n | 4 u32 ignored (written 0) | 8 n entries of R
//   (key-record length) bytes: u32 number, key, zero pad | 8 + n * R u32:
//   the child for keys above the last entry in an interior node, 0 in a
//   leaf.  A leaf's numbers are record numbers, an interior node's are child
//   pages whose entry key is the highest key below that child.  Bytes after
//   entry n (but that one slot) may hold stale entries from other producers.
#ifndef VALKR_XBASE_MDX_FORMAT_H_
#define VALKR_XBASE_MDX_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "xbase/file.h"

namespace xbase::mdx {

constexpr std::size_t kPageSize = 512;
constexpr int kBlockPages = 2;
constexpr std::size_t kBlockSize = kPageSize * kBlockPages;
constexpr std::size_t kHeaderAreaSize = 2048;  // file header and tag table
constexpr std::uint32_t kFirstBlockPage = kHeaderAreaSize / kPageSize;

constexpr int kVersion = 2;
constexpr int kTagSlots = 48;
constexpr int kMaxTags = kTagSlots - 1;
constexpr int kTagSlotLength = 32;
constexpr std::size_t kTagTableOffset = 512;
constexpr int kMaxTagNameLength = 10;
constexpr int kMaxBaseNameLength = 8;
constexpr int kMaxExpressionLength = 220;

constexpr unsigned char kKeyFormatBase = 0x10;
constexpr unsigned char kKeyFormatDescending = 0x08;
constexpr unsigned char kKeyFormatUnique = 0x40;

// File header offsets.
constexpr std::size_t kHdrVersion = 0;
constexpr std::size_t kHdrCreated = 1;
constexpr std::size_t kHdrBaseName = 4;
constexpr std::size_t kHdrBaseNameSize = 16;
constexpr std::size_t kHdrBlockPages = 20;
constexpr std::size_t kHdrBlockBytes = 22;
constexpr std::size_t kHdrProduction = 24;
constexpr std::size_t kHdrSlotCount = 25;
constexpr std::size_t kHdrSlotLength = 26;
constexpr std::size_t kHdrTagCount = 28;
constexpr std::size_t kHdrLanguage = 31;
constexpr std::size_t kHdrPagesInFile = 32;
constexpr std::size_t kHdrFreePage = 36;
constexpr std::size_t kHdrFreeCount = 40;
constexpr std::size_t kHdrUpdated = 44;
constexpr std::size_t kSlotZeroHigherThread = kTagTableOffset + 17;

// Tag-table slot offsets.
constexpr std::size_t kSlotHeaderPage = 0;
constexpr std::size_t kSlotName = 4;
constexpr std::size_t kSlotNameSize = 11;
constexpr std::size_t kSlotKeyFormat = 15;
constexpr std::size_t kSlotLower = 16;
constexpr std::size_t kSlotHigher = 17;
constexpr std::size_t kSlotParent = 18;
constexpr std::size_t kSlotMarker = 19;
constexpr unsigned char kSlotMarkerValue = 0x02;
constexpr std::size_t kSlotKeyType = 20;

// Tag header offsets.
constexpr std::size_t kTagRoot = 0;
constexpr std::size_t kTagTreePages = 4;
constexpr std::size_t kTagKeyFormat = 8;
constexpr std::size_t kTagKeyType = 9;
constexpr std::size_t kTagLanguage = 11;
constexpr std::size_t kTagKeyLength = 12;
constexpr std::size_t kTagMaxKeys = 14;
constexpr std::size_t kTagSecondaryType = 16;
constexpr std::size_t kTagKeyRecordLength = 18;
constexpr std::size_t kTagCounter = 20;
constexpr std::size_t kTagUnique = 23;
constexpr std::size_t kTagExpression = 24;
constexpr std::size_t kTagExpressionSize = 221;
constexpr std::size_t kTagFilterPresent = 245;
constexpr std::size_t kTagHasKeys = 246;
constexpr std::size_t kTagRootCopy1 = 248;
constexpr std::size_t kTagRootCopy2 = 252;
constexpr std::size_t kTagDate = 257;
constexpr std::size_t kTagSingleField = 480;
constexpr std::size_t kTagFilter = 762;
constexpr std::size_t kTagFilterSize = 221;

// Node offsets.
constexpr std::size_t kNodeCount = 0;
constexpr std::size_t kNodeEntries = 8;
constexpr std::size_t kNodeNumberSize = 4;

struct FileHeader {
  unsigned char created[3] = {0, 0, 0};  // YY MM DD, year - 1900
  std::string base_name;
  int block_pages = kBlockPages;
  int block_bytes = static_cast<int>(kBlockSize);
  int slot_count = kTagSlots;
  int slot_length = kTagSlotLength;
  int tag_count = 0;
  unsigned char language = 0;
  std::uint32_t pages_in_file = 0;
  std::uint32_t free_page = 0;
  std::uint32_t free_count = 0;
  unsigned char updated[3] = {0, 0, 0};
  int version = kVersion;
  int production = 1;
};

struct TagSlot {
  std::uint32_t header_page = 0;
  std::string name;
  char key_type = 'C';
  int lower = 0;
  int higher = 0;
  int parent = 0;
};

struct TagHeader {
  std::uint32_t root_page = 0;
  std::uint32_t tree_pages = 0;
  unsigned char key_format = kKeyFormatBase;
  char key_type = 'C';
  unsigned char language = 0;
  int key_length = 0;
  int max_keys = 0;
  int secondary_type = 0;
  int key_record_length = 0;
  unsigned char counter = 1;
  bool unique = false;
  std::string expression;
  bool filter_present = false;
  std::string filter;  // only when filter_present
  bool has_keys = false;
  unsigned char date[3] = {0, 0, 0};
  bool single_field = false;
};

// A node as its block holds it, in memory its owner keeps (the tree keeps
// a node and its arrays in one piece, see mdx_tree.h).  keys: count keys
// back to back.  numbers: record numbers in a leaf; in an interior node the
// child pages, one more than there are keys (the last is the child after
// the last key).
struct Node {
  int count = 0;
  bool leaf = true;
  char* keys = nullptr;
  std::uint32_t* numbers = nullptr;
};

// Key-record length for a key length: 4 + key, rounded up to 4.
int KeyRecordLength(int key_length);
// Entries a block of block_bytes can hold for that key-record length.
int MaxKeysPerNode(int block_bytes, int key_record_length);

// Encoders write the structure into a zeroed buffer of the right size.
void EncodeFileHeader(const FileHeader& header, unsigned char* page);
void DecodeFileHeader(const unsigned char* page, FileHeader* header);
void EncodeTagSlot(const TagSlot& slot, unsigned char* bytes);
void DecodeTagSlot(const unsigned char* bytes, TagSlot* slot);
void EncodeTagHeader(const TagHeader& header, unsigned char* block);
void DecodeTagHeader(const unsigned char* block, TagHeader* header);
// EncodeNode writes the whole block (zeros after the last entry).
void EncodeNode(const Node& node, int key_length, int key_record_length, unsigned char* block,
                std::size_t block_bytes);
// DecodeNode reads no byte beyond block_bytes and fills the node's arrays,
// which must have room for max_keys keys and max_keys + 1 numbers; false
// (with a cause, the node unchanged) when the entry count does not fit the
// block or exceeds max_keys.
bool DecodeNode(const unsigned char* block, std::size_t block_bytes, int key_length,
                int key_record_length, int max_keys, Node* node, const char** cause);

std::uint16_t ReadU16(const unsigned char* p);
std::uint32_t ReadU32(const unsigned char* p);
void WriteU16(unsigned char* p, std::uint16_t value);
void WriteU32(unsigned char* p, std::uint32_t value);

}  // namespace xbase::mdx

#endif  // VALKR_XBASE_MDX_FORMAT_H_

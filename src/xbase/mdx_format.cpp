/*
 * Turns the index's structures into their on-disk bytes and back, without doing any file access or
 * keeping any state. Each encoder and decoder pair goes through the same offsets and the four
 * integer helpers, so a layout change has to be made on both sides. Except for EncodeNode, which
 * clears its block itself, the encoders set only their own fields. A tag header is decoded before
 * the tag's nodes, because the key length, key-record length and key maximum that DecodeNode takes
 * are kept there and not in the node. Only DecodeNode can refuse its input; the other decoders
 * hand over the values as they find them.
 */
#include "xbase/mdx_format.h"

#include <algorithm>
#include <cstring>

namespace xbase::mdx {

// Assembling the value from single bytes works at any alignment and on a host of either byte
// order: 0x00 0x04 gives 1024.
std::uint16_t ReadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const unsigned char* p) {
  // Each byte is widened before the shift, since a top byte of 0x80 or more shifted by 24 as an
  // int would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteU16(unsigned char* p, std::uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

void WriteU32(unsigned char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

namespace {

// Text up to the first NUL within size bytes.
std::string ReadName(const unsigned char* p, std::size_t size) {
  // A name that fills its field has no NUL, so size ends the scan.
  std::size_t length = 0;
  while (length < size && p[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(p), length);
}

// Writes neither terminator nor padding: the zeros already in the buffer end the name. The limits
// passed here are below the field sizes (10 of 11, 220 of 221), so at least one zero remains. A
// longer name is cut silently.
void WriteName(unsigned char* p, const std::string& name, std::size_t max_length) {
  std::memcpy(p, name.data(), std::min(name.size(), max_length));
}

}  // namespace

// A 10-byte key needs 14 bytes and takes 16; a 12-byte key fits 16 exactly.
int KeyRecordLength(int key_length) { return (4 + key_length + 3) / 4 * 4; }

// The 12 bytes are the 8 before the first entry and the 4 of the number after the last one, which
// a full leaf needs too. With 1024-byte blocks and 16-byte entries this gives 1012 / 16 = 63. The
// key-record length must not be zero.
int MaxKeysPerNode(int block_bytes, int key_record_length) {
  return (block_bytes - 12) / key_record_length;
}

void EncodeFileHeader(const FileHeader& header, unsigned char* page) {
  page[kHdrVersion] = static_cast<unsigned char>(header.version);
  std::memcpy(page + kHdrCreated, header.created, 3);
  WriteName(page + kHdrBaseName, header.base_name, kMaxBaseNameLength);
  WriteU16(page + kHdrBlockPages, static_cast<std::uint16_t>(header.block_pages));
  WriteU16(page + kHdrBlockBytes, static_cast<std::uint16_t>(header.block_bytes));
  page[kHdrProduction] = static_cast<unsigned char>(header.production);
  page[kHdrSlotCount] = static_cast<unsigned char>(header.slot_count);
  page[kHdrSlotLength] = static_cast<unsigned char>(header.slot_length);
  WriteU16(page + kHdrTagCount, static_cast<std::uint16_t>(header.tag_count));
  page[kHdrLanguage] = header.language;
  WriteU32(page + kHdrPagesInFile, header.pages_in_file);
  WriteU32(page + kHdrFreePage, header.free_page);
  WriteU32(page + kHdrFreeCount, header.free_count);
  std::memcpy(page + kHdrUpdated, header.updated, 3);
}

void DecodeFileHeader(const unsigned char* page, FileHeader* header) {
  header->version = page[kHdrVersion];
  std::memcpy(header->created, page + kHdrCreated, 3);
  // Reads the whole 16-byte field, though the encoder writes at most 8 characters, so a longer
  // name is shortened when written back.
  header->base_name = ReadName(page + kHdrBaseName, kHdrBaseNameSize);
  header->block_pages = ReadU16(page + kHdrBlockPages);
  header->block_bytes = ReadU16(page + kHdrBlockBytes);
  header->production = page[kHdrProduction];
  header->slot_count = page[kHdrSlotCount];
  header->slot_length = page[kHdrSlotLength];
  header->tag_count = ReadU16(page + kHdrTagCount);
  header->language = page[kHdrLanguage];
  header->pages_in_file = ReadU32(page + kHdrPagesInFile);
  header->free_page = ReadU32(page + kHdrFreePage);
  header->free_count = ReadU32(page + kHdrFreeCount);
  std::memcpy(header->updated, page + kHdrUpdated, 3);
}

void EncodeTagSlot(const TagSlot& slot, unsigned char* bytes) {
  WriteU32(bytes + kSlotHeaderPage, slot.header_page);
  WriteName(bytes + kSlotName, slot.name, kMaxTagNameLength);
  // The slot carries the plain base format even for a descending or unique tag; those bits are
  // written in the tag header only.
  bytes[kSlotKeyFormat] = kKeyFormatBase;
  bytes[kSlotLower] = static_cast<unsigned char>(slot.lower);
  bytes[kSlotHigher] = static_cast<unsigned char>(slot.higher);
  bytes[kSlotParent] = static_cast<unsigned char>(slot.parent);
  bytes[kSlotMarker] = kSlotMarkerValue;
  bytes[kSlotKeyType] = static_cast<unsigned char>(slot.key_type);
}

void DecodeTagSlot(const unsigned char* bytes, TagSlot* slot) {
  slot->header_page = ReadU32(bytes + kSlotHeaderPage);
  slot->name = ReadName(bytes + kSlotName, kSlotNameSize);
  slot->lower = bytes[kSlotLower];
  slot->higher = bytes[kSlotHigher];
  slot->parent = bytes[kSlotParent];
  slot->key_type = static_cast<char>(bytes[kSlotKeyType]);
}

// The unique bit in key_format and the unique flag are written independently, so the caller must
// set both alike.
void EncodeTagHeader(const TagHeader& header, unsigned char* block) {
  WriteU32(block + kTagRoot, header.root_page);
  WriteU32(block + kTagTreePages, header.tree_pages);
  block[kTagKeyFormat] = header.key_format;
  block[kTagKeyType] = static_cast<unsigned char>(header.key_type);
  block[kTagLanguage] = header.language;
  WriteU16(block + kTagKeyLength, static_cast<std::uint16_t>(header.key_length));
  WriteU16(block + kTagMaxKeys, static_cast<std::uint16_t>(header.max_keys));
  WriteU16(block + kTagSecondaryType, static_cast<std::uint16_t>(header.secondary_type));
  WriteU16(block + kTagKeyRecordLength, static_cast<std::uint16_t>(header.key_record_length));
  block[kTagCounter] = header.counter;
  block[kTagUnique] = header.unique ? 1 : 0;
  WriteName(block + kTagExpression, header.expression, kMaxExpressionLength);
  block[kTagFilterPresent] = header.filter_present ? 1 : 0;
  block[kTagHasKeys] = header.has_keys ? 1 : 0;
  // Both copies come from root_page, so the three stored root numbers agree; the decoder reads
  // only the first.
  WriteU32(block + kTagRootCopy1, header.root_page);
  WriteU32(block + kTagRootCopy2, header.root_page);
  std::memcpy(block + kTagDate, header.date, 3);
  block[kTagSingleField] = header.single_field ? 1 : 0;
  if (header.filter_present) WriteName(block + kTagFilter, header.filter, kMaxExpressionLength);
}

// has_keys, date and single_field are not read back. They keep what the caller's structure held
// and must be set before the header is encoded again.
void DecodeTagHeader(const unsigned char* block, TagHeader* header) {
  header->root_page = ReadU32(block + kTagRoot);
  header->tree_pages = ReadU32(block + kTagTreePages);
  header->key_format = block[kTagKeyFormat];
  header->key_type = static_cast<char>(block[kTagKeyType]);
  header->language = block[kTagLanguage];
  header->key_length = ReadU16(block + kTagKeyLength);
  header->max_keys = ReadU16(block + kTagMaxKeys);
  header->secondary_type = ReadU16(block + kTagSecondaryType);
  header->key_record_length = ReadU16(block + kTagKeyRecordLength);
  header->counter = block[kTagCounter];
  header->unique = block[kTagUnique] != 0;
  header->expression = ReadName(block + kTagExpression, kTagExpressionSize);
  // Old producers leave the bytes past 244 zero, so a filter is read only
  // where the flag says there is one.
  header->filter_present = block[kTagFilterPresent] == 1;
  // The filter field ends at byte 982, so a block with the flag set must be longer than one page.
  // Without the flag, header->filter keeps its earlier content.
  if (header->filter_present) header->filter = ReadName(block + kTagFilter, kTagFilterSize);
}

void EncodeNode(const Node& node, int key_length, int key_record_length, unsigned char* block,
                std::size_t block_bytes) {
  // Also zeroes the padding between entries and the number after the last one, which marks a leaf.
  std::memset(block, 0, block_bytes);
  const std::size_t count = static_cast<std::size_t>(node.count);
  WriteU32(block + kNodeCount, static_cast<std::uint32_t>(count));
  unsigned char* entry = block + kNodeEntries;
  for (std::size_t i = 0; i < count; ++i, entry += key_record_length) {
    WriteU32(entry, node.numbers[i]);
    std::memcpy(entry + kNodeNumberSize, node.keys + i * key_length,
                static_cast<std::size_t>(key_length));
  }
  // entry now points just past the last entry: with 2 entries of 16 bytes, at byte 40. A leaf
  // keeps the zero there.
  if (!node.leaf) WriteU32(entry, node.numbers[count]);
}

// Expects key_length + 4 to be at most key_record_length, as KeyRecordLength ensures. The block
// stores no record numbers for an interior node's keys, so the tree's high_records cannot be
// filled from here.
bool DecodeNode(const unsigned char* block, std::size_t block_bytes, int key_length,
                int key_record_length, int max_keys, Node* node, const char** cause) {
  std::uint32_t count = ReadU32(block + kNodeCount);
  // The count is compared unsigned, so a huge value cannot pass as negative. The second test holds
  // even if max_keys is too large for the block, and includes the trailing number: with 16-byte
  // entries in 1024 bytes, 63 entries need 1020 and pass, 64 need 1036 and fail.
  if (count > static_cast<std::uint32_t>(max_keys) ||
      kNodeEntries + static_cast<std::size_t>(count) * key_record_length + kNodeNumberSize >
          block_bytes) {
    *cause = "a page holds more entries than a node can";
    return false;
  }
  const unsigned char* entry = block + kNodeEntries;
  const unsigned char* after_last = entry + static_cast<std::size_t>(count) * key_record_length;
  std::uint32_t extra = ReadU32(after_last);
  node->count = static_cast<int>(count);
  // Zero can mark a leaf because page 0 is the file header and never a child.
  node->leaf = extra == 0;
  for (std::uint32_t i = 0; i < count; ++i, entry += key_record_length) {
    node->numbers[i] = ReadU32(entry);
    std::memcpy(node->keys + static_cast<std::size_t>(i) * key_length, entry + kNodeNumberSize,
                static_cast<std::size_t>(key_length));
  }
  if (!node->leaf) node->numbers[count] = extra;
  return true;
}

}  // namespace xbase::mdx

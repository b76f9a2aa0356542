// The production index (.MDX) of dBASE IV: file header, tag table, one tag
// header block and a B-tree of 1024-byte blocks per tag.  Byte layouts are
// in mdx_format.h.  Keys are fixed-length byte strings as stored in the
// file (character keys blank-padded, date keys IEEE doubles of the Julian
// day, numeric keys packed BCD; see mdx_keys.h); equal keys are kept in
// ascending record-number order.
#ifndef VALKR_XBASE_MDX_H_
#define VALKR_XBASE_MDX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/file.h"

namespace xbase {

struct MdxTagDesc {
  std::string name;        // upper case, at most 10 characters
  std::string expression;  // as typed
  std::string filter;      // empty: none
  char key_type = 'C';     // 'C', 'D' or 'N'
  int key_length = 0;      // C: result length; D: 8; N: 12
  bool unique = false;
  bool descending = false;
};

// A position in one tag.  It stays usable after the tag changes: the next
// step finds its place again from the key and record number it stood on.
struct MdxCursor {
  bool valid = false;
  std::uint32_t record = 0;
  std::string key;
  // Inside the tag: the path from the root and the change count it was made at.
  std::vector<std::pair<std::uint32_t, int>> path;
  std::uint64_t version = 0;
};

class MdxTag {
 public:
  virtual ~MdxTag() = default;
  virtual const MdxTagDesc& desc() const = 0;
  virtual void SetUnique(bool unique) = 0;

  // Replaces every key of the tag.  keys holds count keys of key_length
  // bytes back to back; records the matching record numbers.  The tag sorts
  // them itself (key order, then record number; unique tags keep the first
  // record of each key).
  virtual int Build(const char* keys, const std::uint32_t* records, std::size_t count) = 0;
  // Both return 0 also when nothing changes: an entry that is already there,
  // a key a unique tag holds for another record, an entry that is absent.
  // A tag of an index opened for reading only refuses with kErrorWrite.
  virtual int Insert(const char* key, std::uint32_t record) = 0;
  virtual int Remove(const char* key, std::uint32_t record) = 0;

  // 0 positioned, 3 (kEndOfTable) when the tag holds nothing there.
  virtual int First(MdxCursor* cursor) = 0;
  virtual int Next(MdxCursor* cursor) = 0;
  // Next up to max times: the record numbers of the entries passed, the
  // cursor on the last of them.  *got is how many; kEndOfTable when the tag
  // ends before max, the cursor then no longer valid, as after Next.
  virtual int NextRecords(MdxCursor* cursor, std::uint32_t* records, std::size_t max,
                          std::size_t* got) = 0;
  // The first entry in tag order whose key begins with the prefix bytes.
  // When none does: kEndOfTable, the cursor on the entry that follows in tag
  // order (valid false when there is none).  Date and numeric keys are
  // sought whole (a shorter prefix is zero-filled).
  virtual int SeekPrefix(const char* prefix, int length, MdxCursor* cursor) = 0;
  // As SeekPrefix, but when no entry begins with the prefix the cursor is
  // left not valid: quicker where most keys sought are new, as in a merge.
  virtual int FindPrefix(const char* prefix, int length, MdxCursor* cursor) = 0;
  // The first entry at or after (key, record) in tag order.
  virtual int SeekEntry(const char* key, std::uint32_t record, MdxCursor* cursor) = 0;
  virtual std::size_t KeyCount() const = 0;
};

class MdxFile {
 public:
  MdxFile();
  ~MdxFile();
  MdxFile(const MdxFile&) = delete;
  MdxFile& operator=(const MdxFile&) = delete;

  // Writes a new index file (an existing one is overwritten) with the given
  // tags, all empty; the file is then open for writing.
  int Create(const std::string& path, const std::string& table_base_name,
             const std::vector<MdxTagDesc>& tags, unsigned char language_driver);
  // The same index in memory only, with no file: SaveAs writes it.  path
  // names it in messages.
  int CreateInMemory(const std::string& path, const std::string& table_base_name,
                     const std::vector<MdxTagDesc>& tags, unsigned char language_driver);
  // Writes the whole index into a new file at path (one there is
  // overwritten), synced to the disk when sync is set, and closes that
  // file; the index stays in memory as it was.
  int SaveAs(const std::string& path, bool sync);
  // Reads and checks the file.  kNotOpened when it cannot be opened, a
  // negative status (with a message) when it is not a usable index.
  // With trees off only the headers and tag descriptions are read and
  // checked (the tags then hold no keys): enough for an index that is built
  // from the records anyway.
  int Open(const std::string& path, bool writable, bool report_open_failure, bool trees = true);
  // Writes every changed block and the header; Sync also makes them durable.
  int Flush();
  int Sync();
  void Close();  // without flushing; call Flush first to keep changes
  // The open file now has this name (for messages).
  void Renamed(const std::string& path);
  bool IsOpen() const;
  // The length of the file once every block is written.
  std::uint64_t WrittenBytes() const;

  // The language-driver byte of the file header.
  unsigned char language() const;
  int TagCount() const;
  MdxTag* TagAt(int index);           // 0-based
  MdxTag* FindTag(const char* name);  // case-insensitive; null when absent
  File& file();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xbase

#endif  // VALKR_XBASE_MDX_H_

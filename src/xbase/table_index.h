// The tags of an open table and their keys.  The index is derived from the
// records: every open builds every tag in memory from the records, and a
// close that changed anything writes the whole .MDX anew beside the old one
// and renames it into place.  What the .MDX on disk holds beyond its tag
// descriptions is never trusted, so a file that another program left
// behind the records, or a kill that left it stale, costs nothing.
#ifndef VALKR_XBASE_TABLE_INDEX_H_
#define VALKR_XBASE_TABLE_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/expr.h"
#include "xbase/mdx.h"
#include "xbase/table.h"

namespace xbase {

class DbfFile;

// A tag of the production index with its compiled key expression.
class Tag {
 public:
  MdxTag* mdx = nullptr;
  Expression key;
  Expression filter;
  bool has_filter = false;
  char key_type = 'C';
  int key_length = 0;
  // A key that is one character field is copied straight from the record.
  int direct_offset = -1;
};

class TableIndex {
 public:
  // Where the production index of the table at table_path is or goes.
  static std::string PathFor(const std::string& table_path);

  bool IsOpen() const { return mdx_ != nullptr; }
  const std::string& path() const { return path_; }
  bool changed() const { return changed_; }
  void MarkChanged() { changed_ = mdx_ != nullptr; }

  // Reads the tag descriptions of the .MDX beside the table and builds
  // every tag from the records.  kNotOpened when there is no file (shown
  // when report is set); a negative status, shown, when the file is not a
  // usable index or holds a tag whose expression cannot be evaluated here.
  Result Open(const std::string& table_path, const std::vector<ExprField>& fields,
              const DbfFile& records, bool report);
  // A new index of these tags, built from the records, to be written at
  // Save (changed() is set).
  Result Create(const std::string& table_path, const TagSpec* specs,
                const std::vector<ExprField>& fields, const DbfFile& records);
  // The same tags built again from the records as they now are (after a
  // pack).
  Result Rebuild(const std::vector<ExprField>& fields, const DbfFile& records);
  // Writes the whole index beside its file and renames it into place (at
  // the target of a symbolic link), with syncs when sync is set.
  Result Save(bool sync);
  void Close();

  // The keys of a record that changed from old_record (null for a new
  // record) to record.
  Result UpdateKeys(const char* old_record, const char* record, std::uint32_t number);
  // The keys of a new record that never reached the file leave the index.
  Result RemoveKeys(const char* record, std::uint32_t number);

  Tag* Find(const char* name);
  Tag* First() { return tags_.empty() ? nullptr : tags_.front().get(); }
  // The key of the record for the tag, in bytes into *key; false when the
  // tag's filter leaves the record out.
  bool RecordKey(Tag& tag, const char* record, std::string* key);
  // The sought text as the tag's keys hold it.
  static void EncodePrefix(const Tag& tag, const char* text, std::string* prefix);

 private:
  Result CompileTag(Tag* tag, const char* expression, const char* filter,
                    const std::vector<ExprField>& fields);
  Result CompileTags(const TagSpec* specs, const std::vector<ExprField>& fields,
                     std::vector<std::unique_ptr<Tag>>* tags, std::vector<MdxTagDesc>* descs);
  // The tags made in memory with every key of the records.
  Result Build(std::vector<std::unique_ptr<Tag>> tags, const std::vector<MdxTagDesc>& descs,
               const DbfFile& records);
  Result Fail(Status status, const std::string& cause) const;

  std::string path_;
  std::string base_name_;  // the table's, as the index header names it
  unsigned char language_ = 0;
  std::unique_ptr<MdxFile> mdx_;
  std::vector<std::unique_ptr<Tag>> tags_;
  bool changed_ = false;
  std::string key_;
  std::string old_key_;
  ExprValue value_;
};

}  // namespace xbase

#endif  // VALKR_XBASE_TABLE_INDEX_H_

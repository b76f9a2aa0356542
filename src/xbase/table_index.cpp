/*
 * Holds a table's production index in memory and keeps its tags in step with the records. Open and
 * Create compile each tag's key expression and filter, and Build then makes the trees from one
 * pass over the records; from an existing index file Open takes the tag descriptions and the
 * language, not the keys. RecordKey derives the key for building, updating and removing alike, so
 * an entry can be found again from the record's old bytes. Changes set changed_ and stay in memory
 * until Save replaces the file. Tag pointers end with Close or a new Open or Create, but outlive
 * Rebuild.
 */
#include "xbase/table_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xbase/dbf_file.h"
#include "xbase/mdx_keys.h"
#include "xbase/names.h"
#include "xbase/report.h"

namespace xbase {

namespace {

// dBASE IV keeps character keys to 100 bytes.
constexpr int kMaxKeyLength = 100;
// Records read per block by the pass that gathers the keys.
constexpr long kRecordsPerBlock = 4096;

// Only the last dot is cut at: "data/parts.old.dbf" gives "parts.old".
std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

// Judged by the first character after the last dot: "parts.dbf" is lower case, "parts.DBF" is not,
// and a name ending in a dot is not.
bool LowerCaseExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot != std::string::npos && dot + 1 < path.size() && path[dot + 1] >= 'a' &&
         path[dot + 1] <= 'z';
}

// The keys of a bulk build, per tag, in record order.
struct TagKeys {
  // The keys lie end to end without separators: entry i starts at i times the key length and
  // belongs to records[i]. Records left out by a filter have no entry, so i is not the record
  // number.
  std::vector<char> keys;
  std::vector<std::uint32_t> records;
};

}  // namespace

namespace {

// The names the production index of a table may have beside it, the one a
// new index gets first: other programs did not always keep the letter case
// of the table's name.
std::vector<std::string> IndexNamesBeside(const std::string& table_path) {
  const std::string dir = Directory(table_path);
  const std::string base = BaseName(table_path);
  std::vector<std::string> names = {dir + base + ".MDX", dir + base + ".mdx",
                                    dir + LowerCase(base) + ".mdx", dir + UpperCase(base) + ".MDX"};
  // The new index follows the case of the table's extension. For data/Parts.dbf the order is
  // data/Parts.mdx, data/Parts.MDX, data/parts.mdx, data/PARTS.MDX; for data/Parts.DBF the first
  // two change places.
  if (LowerCaseExtension(table_path)) std::swap(names[0], names[1]);
  return names;
}

}  // namespace

// The production index sits beside the table under the same base name.
// Of a table reached through a symbolic link, an index beside the link is
// taken, else the one beside the table's file; a new one goes beside the
// file, where other programs that open the table look for it.
std::string TableIndex::PathFor(const std::string& table_path) {
  const std::string file = File::WrittenPath(table_path);
  for (const std::string& path : {table_path, file}) {
    for (const std::string& candidate : IndexNamesBeside(path)) {
      if (File::Exists(candidate)) return candidate;
    }
  }
  return IndexNamesBeside(file).front();
}

Result TableIndex::Fail(Status status, const std::string& cause) const {
  return Reported(path_, cause, status);
}

// Fills in the tag except for its tree, which Build attaches. The length of a character key comes
// from the expression, while date and numeric keys have a fixed one; a logical expression cannot
// be a key.
Result TableIndex::CompileTag(Tag* tag, const char* expression, const char* filter,
                              const std::vector<ExprField>& fields) {
  std::string error;
  if (tag->key.Parse(expression, fields, &error) != 0)
    return Fail(kErrorKeyExpression, "key expression " + std::string(expression) + ": " + error);
  switch (tag->key.Type()) {
    case ExprType::kCharacter:
      tag->key_type = 'C';
      tag->key_length = tag->key.Length();
      break;
    case ExprType::kDate:
      tag->key_type = 'D';
      tag->key_length = kDateKeyLength;
      break;
    case ExprType::kNumeric:
      tag->key_type = 'N';
      tag->key_length = kNumericKeyLength;
      break;
    default:
      return Fail(kErrorKeyExpression, "key expression " + std::string(expression) + " is logical");
  }
  if (tag->key_length < 1 || tag->key_length > kMaxKeyLength) {
    return Fail(kErrorKeyExpression, "key expression " + std::string(expression) +
                                         " gives keys of " + std::to_string(tag->key_length) +
                                         " bytes");
  }
  // -1 means that the key must be evaluated. An offset of 0 or more says that the key is a
  // character field's bytes as they stand, which lets RecordKey copy them and TableImpl show the
  // field straight from the key.
  tag->direct_offset = -1;
  if (tag->key_type == 'C' && tag->key.IsSingleField()) {
    const std::string field = UpperCase(Trimmed(expression));
    for (const ExprField& f : fields) {
      // The lengths must match as well, since the copy takes key_length bytes from the field's
      // offset.
      if (f.name == field && f.type == 'C' && f.length == tag->key_length)
        tag->direct_offset = f.offset;
    }
  }
  // A filter of blanks counts as none.
  tag->has_filter = filter != nullptr && Trimmed(filter)[0] != '\0';
  if (tag->has_filter) {
    if (tag->filter.Parse(filter, fields, &error) != 0)
      return Fail(kErrorKeyExpression, "tag filter " + std::string(filter) + ": " + error);
    if (tag->filter.Type() != ExprType::kLogical)
      return Fail(kErrorKeyExpression, "tag filter " + std::string(filter) + " is not logical");
  }
  return kOk;
}

Result TableIndex::CompileTags(const TagSpec* specs, const std::vector<ExprField>& fields,
                               std::vector<std::unique_ptr<Tag>>* tags,
                               std::vector<MdxTagDesc>* descs) {
  // The list ends at the entry with a null name.
  for (const TagSpec* s = specs; s->name != nullptr; ++s) {
    MdxTagDesc desc;
    // Names are made upper case before the length and duplicate checks, so "Name" and "NAME" count
    // as the same tag.
    desc.name = UpperCase(s->name);
    if (desc.name.empty() || desc.name.size() > 10)
      return Fail(kErrorKeyExpression, "tag name \"" + desc.name + "\" is not 1 to 10 characters");
    for (const MdxTagDesc& d : *descs) {
      if (d.name == desc.name)
        return Fail(kErrorKeyExpression, "tag " + desc.name + " occurs twice");
    }
    auto tag = std::make_unique<Tag>();
    const char* expression = s->expression ? s->expression : "";
    if (Result r = CompileTag(tag.get(), expression, s->filter, fields); r != 0) return r;
    desc.expression = expression;
    desc.filter = s->filter ? Trimmed(s->filter) : "";
    desc.key_type = tag->key_type;
    desc.key_length = tag->key_length;
    desc.unique = s->unique != 0;
    desc.descending = s->descending != 0;
    // Both lists grow together: descs[i] describes tags[i], and Build pairs them by position.
    descs->push_back(std::move(desc));
    tags->push_back(std::move(tag));
  }
  return kOk;
}

// Returns false for a record that the tag's filter leaves out. value_ is scratch space shared by
// the filter and the key, so the filter's answer is used up before the key is evaluated.
bool TableIndex::RecordKey(Tag& tag, const char* record, std::string* key) {
  if (tag.has_filter) {
    // A filter that cannot be evaluated for this record counts as not met.
    if (tag.filter.Evaluate(record, &value_) != 0 || !value_.logical) return false;
  }
  if (tag.direct_offset >= 0) {
    key->assign(record + tag.direct_offset, static_cast<std::size_t>(tag.key_length));
    return true;
  }
  // If the key expression fails, the key of an empty value is used, so the record still has its
  // entry in the tag.
  if (tag.key.Evaluate(record, &value_) != 0) value_ = ExprValue{};
  switch (tag.key_type) {
    case 'D': {
      // Eight blanks stand ready, so a missing or short date is padded before it is encoded.
      char date[9] = "        ";
      std::memcpy(date, value_.text.data(), std::min<std::size_t>(8, value_.text.size()));
      key->resize(kDateKeyLength);
      EncodeDateKey(date, key->data());
      break;
    }
    case 'N':
      key->resize(kNumericKeyLength);
      EncodeNumericKey(value_.number, key->data());
      break;
    default:
      // The text is cut or padded with blanks to the fixed key length: "AB" with a key length of 5
      // becomes "AB" and three blanks.
      key->assign(value_.text, 0,
                  std::min(value_.text.size(), static_cast<std::size_t>(tag.key_length)));
      key->resize(static_cast<std::size_t>(tag.key_length), ' ');
      break;
  }
  return true;
}

// Dates and numbers become whole keys. Character text is cut to the key length but not padded,
// because blanks after "AB" would keep it from matching "ABC".
void TableIndex::EncodePrefix(const Tag& tag, const char* text, std::string* prefix) {
  switch (tag.key_type) {
    case 'D': {
      char date[9] = "        ";
      std::memcpy(date, text, strnlen(text, 8));
      prefix->resize(kDateKeyLength);
      EncodeDateKey(date, prefix->data());
      return;
    }
    case 'N':
      prefix->resize(kNumericKeyLength);
      EncodeNumericKey(text, prefix->data());
      return;
    default:
      prefix->assign(text, std::min(std::strlen(text), static_cast<std::size_t>(tag.key_length)));
      return;
  }
}

// Works on a local MdxFile and the tags passed in; mdx_ and tags_ are replaced at the end, after
// the last step that can fail. Rebuild depends on this to put the old index back.
Result TableIndex::Build(std::vector<std::unique_ptr<Tag>> tags,
                         const std::vector<MdxTagDesc>& descs, const DbfFile& records) {
  auto mdx = std::make_unique<MdxFile>();
  if (Result r = Result(mdx->CreateInMemory(path_, base_name_, descs, language_)); r != kOk)
    return r;
  // The tags point at trees inside the MdxFile. Moving the unique_ptr later does not move that
  // object, so the pointers stay good.
  for (std::size_t i = 0; i < tags.size(); ++i) tags[i]->mdx = mdx->TagAt(static_cast<int>(i));
  // One pass over the records gathers the keys of every tag.
  const long count = records.record_count();
  const auto length = static_cast<std::size_t>(records.record_length());
  std::vector<TagKeys> keys(tags.size());
  for (std::size_t t = 0; t < tags.size(); ++t) {
    // Room is reserved for a key from each record, so a filtered tag may use less.
    keys[t].keys.reserve(static_cast<std::size_t>(count) *
                         static_cast<std::size_t>(tags[t]->key_length));
    keys[t].records.reserve(static_cast<std::size_t>(count));
  }
  std::vector<char> block;
  for (long first = 1; first <= count; first += kRecordsPerBlock) {
    // The last block may be short: 10000 records are read as 4096 from record 1, 4096 from 4097
    // and 1808 from 8193.
    const long n = std::min(kRecordsPerBlock, count - first + 1);
    block.resize(static_cast<std::size_t>(n) * length);
    if (Result r = records.ReadRun(first, n, block.data()); r != kOk) return r;
    for (long i = 0; i < n; ++i) {
      const char* record = block.data() + static_cast<std::size_t>(i) * length;
      for (std::size_t t = 0; t < tags.size(); ++t) {
        if (!RecordKey(*tags[t], record, &key_)) continue;
        keys[t].keys.insert(keys[t].keys.end(), key_.begin(), key_.end());
        // Record numbers count from 1 through the whole table, so the first record of the second
        // block is 4096 + 1.
        keys[t].records.push_back(static_cast<std::uint32_t>(first + i));
      }
    }
  }
  for (std::size_t t = 0; t < tags.size(); ++t) {
    if (Result r = Result(tags[t]->mdx->Build(keys[t].keys.data(), keys[t].records.data(),
                                              keys[t].records.size()));
        r != kOk)
      return r;
    // The gathered keys of a tag are let go of once its tree stands, before the next tree is
    // built.
    keys[t] = TagKeys{};
  }
  mdx_ = std::move(mdx);
  tags_ = std::move(tags);
  return kOk;
}

// The index held before is closed first, so after a failure none is open. An index file that
// cannot be read or compiled is refused with its status.
Result TableIndex::Open(const std::string& table_path, const std::vector<ExprField>& fields,
                        const DbfFile& records, bool report) {
  Close();
  path_ = PathFor(table_path);
  base_name_ = UpperCase(BaseName(table_path));
  MdxFile file;
  // The trees are left unread because Build makes them again from the records.
  Result r = Result(file.Open(path_, false, report, /*trees=*/false));
  if (r != kOk) return r;
  // The index's own language comes first, then the table's, then code page 437 when both are 0.
  language_ = file.language() == 0 ? records.header().language : file.language();
  if (language_ == 0) language_ = dbf::kLanguageCodePage437;
  std::vector<MdxTagDesc> descs;
  std::vector<std::unique_ptr<Tag>> tags;
  for (int i = 0; i < file.TagCount(); ++i) {
    const MdxTagDesc& desc = file.TagAt(i)->desc();
    auto tag = std::make_unique<Tag>();
    // A tag that cannot be built again here is a refusal: dropping it would
    // lose it from the index at the next write.
    r = CompileTag(tag.get(), desc.expression.c_str(), desc.filter.c_str(), fields);
    // The expression is compiled against the table's present fields. If it gives 10-byte keys
    // where the description says 12, the tag no longer fits and the open fails.
    if (r == kOk && (tag->key_type != desc.key_type || tag->key_length != desc.key_length)) {
      r = Fail(kErrorIndexFormat, "tag " + desc.name + ": its key expression does not give its " +
                                      std::to_string(desc.key_length) + "-byte " +
                                      std::string(1, desc.key_type) + " keys");
    }
    if (r != kOk) return r;
    // The description is copied because the original lives in file, which is closed before the
    // build.
    descs.push_back(desc);
    tags.push_back(std::move(tag));
  }
  file.Close();
  r = Build(std::move(tags), descs, records);
  // Trees fresh from the records are not a reason to write the file; a caller that wants it
  // written calls MarkChanged.
  changed_ = false;
  return r;
}

Result TableIndex::Create(const std::string& table_path, const TagSpec* specs,
                          const std::vector<ExprField>& fields, const DbfFile& records) {
  const std::string path = PathFor(table_path);
  const std::string base_name = UpperCase(BaseName(table_path));
  // The tags are checked before the index in use is let go of.
  std::string kept_path = path_;
  // Fail reports path_, so messages about bad tags need the new path here; it is put back if the
  // tags do not compile.
  path_ = path;
  std::vector<std::unique_ptr<Tag>> tags;
  std::vector<MdxTagDesc> descs;
  if (Result r = CompileTags(specs, fields, &tags, &descs); r != kOk) {
    path_ = kept_path;
    return r;
  }
  // From here the index in use is gone, even if the build then fails.
  Close();
  path_ = path;
  base_name_ = base_name;
  language_ =
      records.header().language == 0 ? dbf::kLanguageCodePage437 : records.header().language;
  const Result r = Build(std::move(tags), descs, records);
  // No file is written here; the flag keeps the new index due for Save.
  changed_ = r == kOk;
  return r;
}

// Compiles the tags again from their own descriptions and gathers the keys afresh, as is needed
// when record numbers have changed. With no index open there is nothing to do.
Result TableIndex::Rebuild(const std::vector<ExprField>& fields, const DbfFile& records) {
  if (mdx_ == nullptr) return kOk;
  std::vector<MdxTagDesc> descs;
  std::vector<std::unique_ptr<Tag>> tags;
  for (const auto& old : tags_) {
    const MdxTagDesc& desc = old->mdx->desc();
    auto tag = std::make_unique<Tag>();
    if (Result r = CompileTag(tag.get(), desc.expression.c_str(), desc.filter.c_str(), fields);
        r != kOk)
      return r;
    descs.push_back(desc);
    tags.push_back(std::move(tag));
  }
  // The tags the caller holds stay valid: each takes the new tree.
  std::vector<std::unique_ptr<Tag>> built_tags;
  for (auto& tag : tags) built_tags.push_back(std::move(tag));
  // The old tags point into the old MdxFile, so both are set aside and, on failure, put back
  // together.
  auto kept = std::move(tags_);
  auto kept_mdx = std::move(mdx_);
  if (Result r = Build(std::move(built_tags), descs, records); r != kOk) {
    tags_ = std::move(kept);
    mdx_ = std::move(kept_mdx);
    return r;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Swapping the contents leaves each Tag at the address the caller holds and gives it the new
    // key, filter and tree. Both lists are in the same order, so tag i meets its own successor.
    std::swap(*kept[i], *tags_[i]);
  }
  tags_ = std::move(kept);
  changed_ = true;
  return kOk;
}

Result TableIndex::Save(bool sync) {
  if (mdx_ == nullptr) return kOk;
  // The rename works on the file behind a symbolic link, so the link itself is not replaced.
  const std::string target = File::WrittenPath(path_);
  // The temporary file lies in the target's folder, hence on the same file system, where a rename
  // can replace the old index in one step. Until then the old file is untouched.
  const std::string temporary = target + ".new";
  Result r = Result(mdx_->SaveAs(temporary, sync));
  if (r == kOk) {
    if (const int error = File::Rename(temporary, target); error != 0)
      r = Reported(target,
                   std::string("the new index cannot be put in place: ") + std::strerror(error),
                   kErrorRename);
  }
  // On failure the old index file stays in place and changed_ stays as it was, so a later Save can
  // try again.
  if (r != kOk) {
    (void)File::Remove(temporary);
    return r;
  }
  // The rename is recorded in the folder, so the folder has to be synced too before the new name
  // is sure to last through a power loss.
  if (sync) {
    if (const int error = File::SyncDirectory(target); error != 0)
      return Reported(Directory(target).empty() ? "." : Directory(target), std::strerror(error),
                      kErrorSync);
  }
  changed_ = false;
  return kOk;
}

// Changes not yet saved are dropped. The tags go first because they point into mdx_.
void TableIndex::Close() {
  tags_.clear();
  mdx_.reset();
  changed_ = false;
}

// Brings each tag from the record's old bytes to its new ones; a null old_record means a new
// record, with no entries to remove.
Result TableIndex::UpdateKeys(const char* old_record, const char* record, std::uint32_t number) {
  for (auto& tag : tags_) {
    const bool now_in = RecordKey(*tag, record, &key_);
    bool was_in = false;
    if (old_record != nullptr) {
      was_in = RecordKey(*tag, old_record, &old_key_);
      // Nothing is done when the record is outside the tag before and after, or inside it with the
      // same key. If a change makes the filter true, was_in is false and the key is just inserted.
      if (was_in == now_in && (!now_in || key_ == old_key_)) continue;
    }
    changed_ = true;
    if (was_in) {
      const Result r = Result(tag->mdx->Remove(old_key_.data(), number));
      // Negative results alone are errors here; a positive status from the tree lets the update go
      // on.
      if (r < 0)
        return Fail(r.status(), "cannot remove the old key of record " + std::to_string(number));
    }
    if (now_in) {
      const Result r = Result(tag->mdx->Insert(key_.data(), number));
      if (r < 0) return Fail(r.status(), "cannot add the key of record " + std::to_string(number));
    }
  }
  return kOk;
}

// The bytes must be those the entries were made from, since the keys to remove are worked out from
// them. Tags whose filter leaves the record out are passed over.
Result TableIndex::RemoveKeys(const char* record, std::uint32_t number) {
  for (auto& tag : tags_) {
    if (!RecordKey(*tag, record, &key_)) continue;
    changed_ = true;
    const Result r = Result(tag->mdx->Remove(key_.data(), number));
    if (r < 0) return Fail(r.status(), "cannot remove the key of record " + std::to_string(number));
  }
  return kOk;
}

// Letter case does not matter. The pointer stays the index's own and ends when the index is closed
// or replaced.
Tag* TableIndex::Find(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string wanted = UpperCase(name);
  for (auto& tag : tags_) {
    if (UpperCase(tag->mdx->desc().name) == wanted) return tag.get();
  }
  return nullptr;
}

}  // namespace xbase

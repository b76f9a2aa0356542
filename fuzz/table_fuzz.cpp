// A .DBF/.MDX pair from arbitrary bytes, opened and walked the way the
// program does: first the index file on its own (every tag walked and
// sought), then the table with its production index through the library,
// walked in every tag's order and in record order, sought, filtered and,
// when the input asks for it, changed and packed.
//
// Input: a 4-byte little-endian word, then the table bytes, then the index
// bytes.  The word's low 24 bits give the table's length (cut to what
// there is), its high byte holds flags (bit 0: append, delete and pack;
// bit 1: the pair is BBS.DBF/BBS.MDX and meets the program's own commands:
// merge, scans, listings, purge with move).  No index bytes: no .MDX file,
// so the library builds the index itself.  Otherwise the files are named
// after the table name stored in the index, so that the seed pairs open as
// they were written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "database/bbsdatabase.h"
#include "scratch_dir.h"
#include "xbase/mdx.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace {

constexpr long kMaxSteps = 100000;  // more than any seed table holds
constexpr int kMaxSeeks = 8;
constexpr unsigned kFlagChange = 1;
constexpr unsigned kFlagCommands = 2;

struct Input {
  const unsigned char* dbf = nullptr;
  std::size_t dbf_size = 0;
  const unsigned char* mdx = nullptr;
  std::size_t mdx_size = 0;
  unsigned flags = 0;
};

Input Split(const unsigned char* data, std::size_t size) {
  Input input;
  if (size < 4) {
    input.dbf = data;
    input.dbf_size = size;
    return input;
  }
  std::uint32_t word =
      data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  std::size_t rest = size - 4;
  input.dbf = data + 4;
  input.dbf_size = std::min<std::size_t>(word & 0xFFFFFF, rest);
  input.mdx = input.dbf + input.dbf_size;
  input.mdx_size = rest - input.dbf_size;
  input.flags = word >> 24;
  return input;
}

// The table name stored at bytes 4-19 of the index header, if it makes a
// usable file name; otherwise T.
std::string BaseName(const Input& input) {
  std::string name;
  for (std::size_t i = 4; i < 12 && i < input.mdx_size; ++i) {
    unsigned char c = input.mdx[i];
    if (c == 0) break;
    bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return "T";
    name += static_cast<char>(c);
  }
  return name.empty() ? "T" : name;
}

// Copies every field of the current record, so that the sanitizer sees any
// read outside them (one checked copy per field, not a compare per byte).
unsigned ReadRecord(xbase::Table& table) {
  static char scratch[256];
  unsigned sum = table.Deleted() ? 1 : 0;
  for (int number = 1; number <= table.FieldCount(); ++number) {
    xbase::Field* field = table.FieldByNumber(number);
    if (field == nullptr || field->Length() <= 0) continue;
    std::memcpy(scratch, field->Data(),
                std::min<std::size_t>(sizeof scratch, static_cast<std::size_t>(field->Length())));
    sum += static_cast<unsigned char>(scratch[0]);
  }
  return sum;
}

std::vector<std::string> WalkIndexFile(const std::string& path) {
  std::vector<std::string> tag_names;
  xbase::MdxFile index;
  if (index.Open(path, false, false) != xbase::kOk) return tag_names;
  for (int i = 0; i < index.TagCount() && i < 64; ++i) {
    xbase::MdxTag* tag = index.TagAt(i);
    if (tag == nullptr) continue;
    tag_names.push_back(tag->desc().name);
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    xbase::MdxCursor cursor;
    int status = tag->First(&cursor);
    for (long step = 0; status == xbase::kOk && step < kMaxSteps; ++step) {
      if (seen.size() < kMaxSeeks) seen.emplace_back(cursor.key, cursor.record);
      status = tag->Next(&cursor);
    }
    for (const auto& [key, record] : seen) {
      xbase::MdxCursor found;
      tag->SeekPrefix(key.data(), static_cast<int>(key.size()), &found);
      tag->SeekEntry(key.data(), record, &found);
    }
    (void)tag->KeyCount();
  }
  index.Close();
  return tag_names;
}

void WalkTable(xbase::Table& table, bool seek) {
  std::vector<std::string> first_fields;
  int status = table.GoTop();
  unsigned sum = 0;
  for (long step = 0; status == xbase::kOk && step < kMaxSteps; ++step) {
    sum += ReadRecord(table);
    xbase::Field* field = table.FieldByNumber(1);
    if (seek && field != nullptr && first_fields.size() < kMaxSeeks)
      first_fields.emplace_back(field->Data(), static_cast<std::size_t>(field->Length()));
    status = table.Skip(1);
  }
  for (int back = 0; back < 3; ++back) table.Skip(-1);
  for (std::string& text : first_fields) {
    // The library sees a terminated text, as the program hands it.
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    if (table.SeekKey(text.c_str()) == xbase::kOk) sum += ReadRecord(table);
  }
  if (seek) {
    table.SeekKey("");
    table.SeekKey("\xff\xff\xff");
  }
  (void)sum;
}

void WalkEveryOrder(xbase::Table& table, const std::vector<std::string>& tag_names) {
  for (const std::string& name : tag_names) {
    xbase::Tag* tag = table.FindTag(name.c_str());
    if (tag == nullptr) continue;
    table.SelectTag(tag);
    WalkTable(table, true);
  }
  table.SelectTag(nullptr);
  WalkTable(table, false);
  long count = table.RecordCount();
  table.GoTo(0);
  table.GoTo(-1);
  table.GoTo(count + 1);
  if (count > 0) table.GoTo(count);
}

// A filter on the first date field, as the purge builds it.
void FilterOnDate(xbase::Table& table) {
  for (int number = 1; number <= table.FieldCount(); ++number) {
    xbase::Field* field = table.FieldByNumber(number);
    if (field == nullptr || field->Type() != 'D') continue;
    std::string filter = std::string("DTOS(") + field->Name() + ") < \"19950101\"";
    xbase::Query query;
    if (query.QueryOpen(table) != xbase::kOk) return;
    if (query.QuerySetFilter(filter.c_str()) == xbase::kOk &&
        query.QuerySetSort(nullptr) == xbase::kOk) {
      int status = query.QueryTop();
      for (long step = 0; status == xbase::kOk && step < kMaxSteps; ++step)
        status = query.QuerySkip(1);
    }
    query.QueryUnlock();
    query.QueryFree();
    return;
  }
}

// The first character field as a one-tag index, for a table without one.
std::vector<std::string> CreateFirstFieldIndex(xbase::Table& table) {
  for (int number = 1; number <= table.FieldCount(); ++number) {
    xbase::Field* field = table.FieldByNumber(number);
    if (field == nullptr || field->Type() != 'C') continue;
    const xbase::TagSpec tags[] = {{"FIRST", field->Name(), "", 0, 0},
                                   {nullptr, nullptr, nullptr, 0, 0}};
    if (table.CreateIndex(tags) != xbase::kOk) return {};
    return {"FIRST"};
  }
  return {};
}

void Change(xbase::Table& table) {
  if (table.AppendBlank() != xbase::kOk) return;
  if (xbase::Field* field = table.FieldByNumber(1)) xbase::AssignText(*field, "030-1234567");
  table.CommitRecord();
  if (table.GoTop() == xbase::kOk) {
    table.DeleteRecord();
    table.CommitRecord();
  }
  table.Pack();
}

void OpenAndWalk(const std::string& base, std::vector<std::string> tag_names, bool have_index,
                 unsigned flags) {
  xbase::Context* context = xbase::LibraryInit();
  if (context == nullptr) return;
  ApplyProgramSettings(*context);
  {
    xbase::Table table(*context);
    std::string name = base + ".DBF";
    if (table.OpenTable(name.c_str()) == xbase::kOk) {
      int status = have_index ? table.OpenIndex() : xbase::kNotOpened;
      if (status > 0) tag_names = CreateFirstFieldIndex(table);
      if (status < 0) tag_names.clear();
      WalkEveryOrder(table, tag_names);
      FilterOnDate(table);
      if (flags & kFlagChange) {
        Change(table);
        WalkEveryOrder(table, tag_names);
      }
      table.CloseTable();
    }
  }
  xbase::LibraryShutdown(context);
}

// The table as the program's BBS.DBF: every command that reads or changes
// it, in the order of a run.  A table the program cannot use is refused
// with a message, and then every command does nothing.
void RunCommands() {
  LibraryContext = xbase::LibraryInit();
  if (LibraryContext == nullptr) return;
  ApplyProgramSettings(*LibraryContext);
  BBSDATABASE& database = EnsureDatabase();
  database.FindInvalidNumbers(false);
  for (const char* number : {"010-1234567", "0", "030-12345678901234567"}) {
    char text[32];
    std::strncpy(text, number, sizeof text);
    database.StartRecord(text);
    database.SetNAAM_BBSL("Fuzz");
    database.SetKONTR_NNBL("15/03/95");
    database.EndRecord();
  }
  database.ListLocal(10);
  database.ListAll();
  database.Purge("010195", true);
  database.FindDuplicates(true);
  delete Database;
  Database = nullptr;
  xbase::LibraryShutdown(LibraryContext);
  LibraryContext = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("table-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RemoveScratchFiles();
  Input input = Split(data, size);
  std::string base = (input.flags & kFlagCommands) ? "BBS" : BaseName(input);
  std::string dbf = base + ".DBF";
  std::string mdx = base + ".MDX";
  if (!fuzz::WriteFile(dbf.c_str(), input.dbf, input.dbf_size)) return 0;
  bool have_index = input.mdx_size > 0;
  if (have_index && !fuzz::WriteFile(mdx.c_str(), input.mdx, input.mdx_size)) return 0;
  std::vector<std::string> tag_names;
  if (have_index) tag_names = WalkIndexFile(mdx);
  if (input.flags & kFlagCommands) {
    RunCommands();
  } else {
    OpenAndWalk(base, tag_names, have_index, input.flags);
  }
  return 0;
}

#include "database/bbsdatabase.h"

#include <cstring>
#include <new>

#include "database/fields.h"
#include "system/file.h"

BBSDATABASE* Database = nullptr;
xbase::Context* LibraryContext = nullptr;

void ApplyProgramSettings(xbase::Context& context, bool disk_sync) {
  xbase::AutoOpenIndex(context, false);
  xbase::ReportOpenFailure(context, false);
  xbase::SafeCreate(context, false);
  xbase::LockRetries(context, kLockAttempts);
  xbase::DiskSync(context, disk_sync);
}

namespace {

constexpr const char* kOpenProblemText =
    "Probleem bij het cre\x89"
    "eren/openen van de database: BBS.DBF";

bool FileExists(const char* name) { return os::Exists(name); }

// A library setting changed for as long as this lives, then put back.
class SettingFor {
 public:
  using Setter = void (*)(xbase::Context&, bool);
  SettingFor(xbase::Context& context, bool xbase::Context::*setting, Setter set, bool value)
      : context_(context), set_(set), saved_(context.*setting) {
    set_(context_, value);
  }
  ~SettingFor() { set_(context_, saved_); }
  SettingFor(const SettingFor&) = delete;
  SettingFor& operator=(const SettingFor&) = delete;

 private:
  xbase::Context& context_;
  Setter set_;
  bool saved_;
};

// The production index, opened, or built when it is missing.  An index file
// that is there but unusable is kept, and so is its error.
int OpenOrBuildIndex(xbase::Table& table, const xbase::TagSpec* tags) {
  int status = table.OpenIndex();
  if (status > 0) status = table.CreateIndex(tags);
  if (status != 0 || tags[0].name == nullptr) return status;
  xbase::Tag* tag = table.FindTag(tags[0].name);
  if (tag == nullptr) return xbase::kTagNotFound;
  xbase::TagSetUnique(tag, tags[0].unique);
  table.SelectTag(tag);
  return 0;
}

}  // namespace

BBSDATABASE::BBSDATABASE() {
  xbase::DateBlank(ImportDate);
  NewCount = 0;
  OpenOrCreate(table_, kTableFileName);
  if (Status != 0) {
    TellFailure(Status, kTableFileName);
    (console::Out() << kOpenProblemText).EndLine();
    TellWorkSkipped();
  }
  xbase::DateToday(ImportDate);
}

BBSDATABASE::~BBSDATABASE() { Close(); }

void BBSDATABASE::Close() {
  if (!table_) return;
  // The record and the header reach the file only now: a table that the
  // run could not write must not end the run as if it had been.
  int status = table_->CommitRecord();
  const int closed = table_->CloseTable();
  if (status == 0) status = closed;
  table_.reset();
  if (status < 0 && Status == 0) {
    Status = status;
    TellFailure(status, kTableFileName);  // no work is left to skip
  }
}

void BBSDATABASE::OpenOrCreate(std::unique_ptr<xbase::Table>& slot, const char* file_name) {
  slot.reset();
  if (LibraryContext != nullptr) slot.reset(new (std::nothrow) xbase::Table(*LibraryContext));
  if (!slot) {
    Status = xbase::kOutOfMemory;
    return;
  }
  xbase::ClearFailure();
  console::Stream& err = console::Err();
  err << "Database \"" << file_name << "\" ";
  if (!FileExists(file_name)) {
    err << "cre\x89"
           "eren.\n";
    {
      // The table is made only where none is: another run may have made it
      // since this one looked (an old index file beside it is still
      // overwritten).
      SettingFor only_where_none_is(*LibraryContext, &xbase::Context::safe_create,
                                    xbase::SafeCreate, true);
      Status = slot->CreateTable(file_name, BbsFields, BbsTags);
    }
    // Made meanwhile by another run: this one opens it, and waits for that
    // run as any open does.
    if (Status != 0 && FileExists(file_name)) {
      Status = OpenWithIndex(*LibraryContext, *slot, file_name, BbsTags);
    }
  } else {
    err << "openen.\n";
    Status = OpenWithIndex(*LibraryContext, *slot, file_name, BbsTags);
  }
}

int BBSDATABASE::OpenWithIndex(xbase::Context& context, xbase::Table& table, const char* file_name,
                               const xbase::TagSpec* tags) {
  SettingFor index_off(context, &xbase::Context::auto_open_index, xbase::AutoOpenIndex, false);
  // Another table under our name is never written to: not even the repairs
  // of an open are made, nor an index built for it.
  const xbase::FieldSpec* any_fields = context.required_fields;
  xbase::RequireFields(context, BbsFields);
  int status = table.OpenTable(file_name);
  xbase::RequireFields(context, any_fields);
  if (status == 0 && tags != nullptr) status = OpenOrBuildIndex(table, tags);
  if (status == 0) {
    status = table.GoTop();
    if (status == xbase::kEndOfTable) status = 0;
  }
  return status;
}

BBSDATABASE& EnsureDatabase() {
  if (Database == nullptr) Database = new BBSDATABASE();
  return *Database;
}

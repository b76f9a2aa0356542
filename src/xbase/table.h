// The table library: dBASE IV tables (.DBF) with their production index
// (.MDX), seeks and walks in tag order, filtered queries with dBASE
// expressions.  It knows nothing of what the tables hold.
//
// Every operation returns a status (status.h): 0 success, 3 end of table,
// 50 locked, 70 not opened, 80 tag not found, negative for errors.  Errors
// are shown on standard error with the file name and the cause.
#ifndef VALKR_XBASE_TABLE_H_
#define VALKR_XBASE_TABLE_H_

#include <memory>
#include <string>
#include <vector>

#include "xbase/expr.h"
#include "xbase/status.h"
#include "xbase/value.h"

namespace xbase {

// A field description; a list of them is closed by an entry whose name is
// null.
struct FieldSpec {
  const char* name;
  char type;  // 'C', 'D', 'N', 'L'
  int length;
  int decimals;
};

// A tag description; a list of them is closed by an entry whose name is
// null.
struct TagSpec {
  const char* name;
  const char* expression;
  const char* filter;  // null or empty: none
  int unique;
  int descending;
};

class Table;

// The library context: its settings and every table opened through it.
class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool auto_open_index = true;      // open the production index with the table
  bool report_open_failure = true;  // show a message when a file cannot be opened
  bool safe_create = true;          // refuse to create over an existing file
  // Above 1: a lock another process holds is waited for, about two seconds.
  int lock_retries = 1;
  // Sync a table's files to the disk where the order of their writes
  // matters (the records before the header that counts them, a new file
  // before it is renamed into place, the folder after), so that a stop of
  // the whole machine leaves what a killed process leaves.  Off, as in
  // dBASE: a killed process loses nothing either way.
  bool disk_sync = false;
  // When set, an open refuses a table whose fields are not these (names in
  // any case, types, lengths, decimals) with kOtherFields, before it
  // repairs or changes anything in the files.
  const FieldSpec* required_fields = nullptr;

 private:
  friend class Table;
  friend class TableImpl;
  friend void LibraryShutdown(Context* context);
  std::vector<Table*> tables_;
};

// Null when there is no memory for a context.
Context* LibraryInit();
// Closes every table still open through the context and frees it.
void LibraryShutdown(Context* context);

void AutoOpenIndex(Context& context, bool on);
void ReportOpenFailure(Context& context, bool on);
void SafeCreate(Context& context, bool on);
void LockRetries(Context& context, int retries);
void DiskSync(Context& context, bool on);
void RequireFields(Context& context, const FieldSpec* fields);  // null: any fields

class Tag;  // a tag of the table's production index
void TagSetUnique(Tag* tag, int unique);
const char* TagName(const Tag* tag);

class TableImpl;

// One table handle.  Opening for writing takes an operating-system lock on
// the .DBF; a second process is refused with status 50.  Every open builds
// the index from the records; a close that changed anything writes the
// .DBF's waiting records and header, then the whole .MDX anew.
class Table {
 public:
  explicit Table(Context& context);
  ~Table();  // closes, writing back a changed record
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  int OpenTable(const char* name);
  // Creates the table and, when tags are given, its production index; the
  // table is left open with the first tag selected.
  int CreateTable(const char* name, const FieldSpec* fields, const TagSpec* tags);
  // The production index (name with .MDX): its tags, built from the records.
  int OpenIndex();
  int CreateIndex(const TagSpec* tags);  // builds the keys of every record
  Tag* FindTag(const char* name);        // null when there is none
  void SelectTag(Tag* tag);              // null: record-number order
  Tag* SelectedTag();

  // The first record in tag order whose key begins with the text (compared
  // over the text's length, at most the key length).  A changed current
  // record is written back first.  3 when there is none.
  int SeekKey(const char* text);
  int GoTop();
  int GoTo(long record_number);
  int Skip(long count = 1);

  int AppendBlank();  // an all-blank new record becomes current

  // Raw record copy into this table: AppendStart, fill RecordBuffer,
  // SetChanged(true), Append (adds the record and its keys).
  int AppendStart();
  // The buffer always holds the current record, also after later moves.
  char* RecordBuffer();
  // The current record's bytes, to read only: valid until the table moves
  // or the record changes.
  const char* RecordBytes() const;
  int RecordWidth() const;
  void SetChanged(bool changed);
  int Append();

  int DeleteRecord();  // sets the deletion mark of the current record
  int RecallRecord();  // clears it; stored with the record's next write
  bool Deleted() const;
  // Drops the marked records and rebuilds the index.  The new files are
  // written whole beside the old ones and renamed into their places.
  int Pack();

  int CommitRecord();  // writes a changed current record and its keys
  // Writes the appended records that wait in memory for their block, and
  // the header that counts them: a caller that reports what it stored
  // calls this first.
  int Flush();
  int CloseTable();
  bool IsOpen() const;

  Field* FieldByNumber(int number);  // 1-based; null outside the fields
  Field* FieldByName(const char* name);
  int FieldCount() const;
  // The fields as expressions over this table's records name them.
  const std::vector<ExprField>& ExpressionFields() const;
  long RecordNumber() const;  // 1-based; 0 when there is no current record
  long RecordCount() const;
  const std::string& FileName() const;

 private:
  friend class Context;
  friend class TableImpl;
  friend void LibraryShutdown(Context* context);
  Context* context_;
  std::unique_ptr<TableImpl> impl_;
};

// A filtered walk over one table, in record-number order (no sort order).
class Query {
 public:
  Query();
  ~Query();
  int QueryOpen(Table& table);
  int QuerySetFilter(const char* expression);  // negative, with a message, when it cannot be parsed
  int QuerySetSort(const char* expression);    // null or empty: none
  int QueryTop();
  int QuerySkip(long count = 1);
  int QueryUnlock();  // writes back the last changed record
  void QueryFree();   // leaves the table open

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xbase

#endif  // VALKR_XBASE_TABLE_H_

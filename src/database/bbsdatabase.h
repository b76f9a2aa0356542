// BBS.DBF: one record per telephone number, with the columns of every
// source list side by side.  The one BBSDATABASE object of the run owns the
// open table; every operation does nothing while Status is non-zero.
#ifndef VALKR_DATABASE_BBSDATABASE_H_
#define VALKR_DATABASE_BBSDATABASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "console/console.h"
#include "xbase/failure.h"
#include "xbase/table.h"

// The 39 fields of BBS.DBF and BBSOLD.DBF, closed by an entry without a name.
extern const xbase::FieldSpec BbsFields[];
// Tag NUMMER on TELEFOONNR, closed by an entry without a name.
extern const xbase::TagSpec BbsTags[];

class BBSDATABASE {
 public:
  BBSDATABASE();  // opens or creates BBS.DBF
  ~BBSDATABASE();
  BBSDATABASE(const BBSDATABASE&) = delete;
  BBSDATABASE& operator=(const BBSDATABASE&) = delete;

  xbase::Date ImportDate;
  // Records appended since the last reset.  Wider than the 16 bits of the
  // original so that a full nodelist does not wrap the printed count.
  long NewCount = 0;
  // New records the table took back since NewCount was last set to 0 (their
  // block could not be written): counted in NewCount before, not stored.
  long TakenBack = 0;
  int Status = 0;

  void OpenOrCreate(std::unique_ptr<xbase::Table>& slot, const char* file_name);
  static int OpenWithIndex(xbase::Context& context, xbase::Table& table, const char* file_name,
                           const xbase::TagSpec* tags);

  // Record merge.
  void StartRecord(char* text);
  int EndRecord();
  // The new records that wait for their block written to the table, so that
  // NewCount is what the table holds; after every list file.
  void StoreWaitingRecords();

  void SetNAAM_NNBL(const char* text);
  void SetNAAM_ABN(const char* text);
  void SetNAAM_BBSL(const char* text);
  void SetNAAM_AMIL(const char* text);
  void SetNAAM_NDL(const char* text);
  void SetLOCAT_NDL(const char* text);
  void SetSYSOP_BBSL(const char* text);
  void SetSYSOP_NNBL(const char* text);
  void SetSYSOP_AMIL(const char* text);
  void SetSYSOP_NDL(const char* text);
  void SetNODEN_ABN(const char* text);
  void SetNODEN_BBSL(const char* text);
  void SetNODEN_NDL(const char* text);
  void SetSOORT_ABN(const char* text);
  void SetSOORT_NNBL(const char* text);
  void SetSOORT_BBSL(const char* text);
  void SetCODE_ABN(const char* text);
  void SetCODE_BBSL(const char* text);
  void SetOTIJD_ABN(const char* text);
  void SetOTIJD_NNBL(const char* text);
  void SetLIJNN_NNBL(const char* text);
  void SetLIJNN_AMIL(const char* text);
  void SetKONTR_NNBL(const char* text);
  void SetOPME_ABN(const char* text, std::int16_t index);
  void SetOPME_BBSL(const char* text, std::int16_t index);
  void SetSPECI_NNBL(const char* text);
  void SetCDROM_ABN(const char* text);
  void SetMODEM_ABN(const char* text);
  void SetMODEM_BBSL(const char* text);
  void SetMODEM_NNBL(const char* text);
  void SetMODEM_AMIL(const char* text);
  void SetFLAGS_NDL(const char* text);

  // Maintenance.
  void Purge(const char* date_text, bool move);
  void FindDuplicates(bool remove);
  void FindInvalidNumbers(bool remove);

  // Listings.
  void ListAll();
  void ListLocal(std::int16_t area_code);
  void WriteListLine(console::Stream& out);

  // Writes back the current record and closes the table, telling a
  // failure; the destructor closes what is still open.
  void Close();

  xbase::Table* table() { return table_.get(); }

 private:
  // Takes records the table took back out of NewCount, into TakenBack.
  void TakeBack(long records);
  // A table operation failed with status: says why on standard error, in
  // Dutch, and marks the run failed.
  void TellFailure(int status, const char* file_name);
  // The same for a failure that stops the table work of the run: Status
  // keeps it, and the user is told that the rest of that work is skipped.
  void StopOnFailure(int status, const char* file_name);
  void TellWorkSkipped();
  // Stores the text into a field of the current entry's record.
  void SetField(int number, const char* text);
  // The closing lines of a scan; packs when removing, unless the scan
  // failed (failure: its status).
  void FinishScan(long count, const char* what, bool remove, int failure);

  std::unique_ptr<xbase::Table> table_;
  // Makes the record of the number current: the exact number where it is
  // stored, else the first longer one that begins with it.
  int SeekNumber(const char* text);
  // The rest of StartRecord once its record is current.
  void StampRecord();
  // False after StartRecord with a number that is empty once its blanks are
  // gone: the setters and EndRecord of that entry then touch no record.
  bool has_entry_ = false;
  // The number of the record the current entry appended (0: it found one).
  long appended_record_ = 0;
};

// The run's one database object (null until first needed) and the table
// library context.  Defined here, below the driver, so that the list
// readers and the commands reach them without depending on the driver.
extern BBSDATABASE* Database;
extern xbase::Context* LibraryContext;

// The Dutch line that tells the user what failed and why:
// "BBS.DBF kan niet worden geschreven: schijf vol."
std::string FailureText(const xbase::Failure& failure);
// The Dutch words for a system error number, for every message of the
// program that names a cause: "schijf vol", "geen toestemming".
std::string ErrorCauseText(int error);

// Creates Database when it is still null.
BBSDATABASE& EnsureDatabase();

// The table library settings of the program, for every context that works
// on its tables (the program's own, and those of its tests, fuzz targets
// and benchmarks): the program opens indexes and reports open failures
// itself, creates over an existing file, and waits about two seconds for a
// lock another run holds.  With disk_sync the tables also wait for the disk
// where the order of their writes matters.
void ApplyProgramSettings(xbase::Context& context, bool disk_sync = false);

// The lock rule of the program: a lock another process holds is waited for,
// about two seconds, before the table is refused (the kernel keeps a killed
// run's lock for a while after it has gone).
constexpr int kLockAttempts = 2;

#endif  // VALKR_DATABASE_BBSDATABASE_H_

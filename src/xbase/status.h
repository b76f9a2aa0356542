// Status codes of the table library.  0 is success; positive codes are
// conditions a caller handles (end of table, locked, not opened, no tag);
// negative codes are errors, each reported on standard error by the library
// with the file name and the cause before it is returned.
#ifndef VALKR_XBASE_STATUS_H_
#define VALKR_XBASE_STATUS_H_

namespace xbase {

enum Status : int {
  kOk = 0,
  kEndOfTable = 3,    // a walk or seek passed the last record
  kLocked = 50,       // another process holds the table (after the retries)
  kNotOpened = 70,    // the file could not be opened (no message when ReportOpenFailure is off)
  kTagNotFound = 80,  // the index has no tag of that name
  kOtherFields = 90,  // the table's fields are not those RequireFields names; nothing was changed

  kErrorCreate = -20,       // a file could not be created
  kErrorRead = -40,         // a read failed or came up short
  kErrorWrite = -50,        // a write failed or came up short (full disk)
  kErrorOpen = -60,         // a file could not be opened (reported)
  kErrorRename = -70,       // a finished file could not be put in place
  kErrorSync = -80,         // the operating system could not store the file
  kErrorDataFormat = -100,  // a .DBF whose header, lengths or fields make no sense
  kErrorField = -110,       // a field description that dBASE IV cannot hold
  kErrorRecordNumber = -210,
  kErrorIndexFormat = -310,  // a .MDX whose header, tags or pages make no sense
  kErrorKeyExpression = -320,
  kErrorExpression = -400,  // an expression that cannot be parsed or evaluated
  kErrorNoTable = -500,     // an operation on a handle without an open table
  kErrorNoRecord = -510,    // no current record
  kOutOfMemory = -920,
};

// The outcome of an operation inside the library: one of the codes above,
// never an errno value (the file layer's errno results are turned into
// one of these where they are reported).  A result must be looked at; the
// public Table operations hand it on as its int code.
class [[nodiscard]] Result {
 public:
  constexpr Result(Status status = kOk) : status_(status) {}  // NOLINT: implicit by design
  // A code that came as an int from the index layer.
  constexpr explicit Result(int status) : status_(static_cast<Status>(status)) {}
  constexpr Status status() const { return status_; }
  constexpr bool ok() const { return status_ == kOk; }
  constexpr operator int() const { return status_; }  // NOLINT: the public operations' int

 private:
  Status status_;
};

}  // namespace xbase

#endif  // VALKR_XBASE_STATUS_H_

// The last failure the table library met, kept for the program to word in
// its own language: the library itself writes nothing on the console.  An
// operation that fails records what failed here and returns its status.
#ifndef VALKR_XBASE_FAILURE_H_
#define VALKR_XBASE_FAILURE_H_

#include <string>

namespace xbase {

struct Failure {
  std::string file;   // the file as the library named it ("BBS.DBF", "BBS.MDX.new")
  int status = 0;     // the status the operation returned; 0: no failure recorded
  int error = 0;      // the errno value behind it; 0 where the cause is the library's own
  std::string cause;  // the library's own words, for the program's tests and a debugger
};

// Records a failure in place of the one before it.  The error is the one
// the cause's words name ("cannot lock: Permission denied"), else the one
// noted by NoteSystemError since the last failure, else that of the
// failure before it when that was of the same file, else 0.
void RecordFailure(const std::string& file, int status, const std::string& cause);
// The errno value behind the failure recorded next, where its cause does
// not name it.
void NoteSystemError(int error);

// The last failure recorded (status 0 when there is none since
// ClearFailure).
Failure LastFailure();
// The first failure since ClearFailure that returned this status (status 0
// when there is none): the cause of an operation that went on after it.
Failure FirstFailureWithStatus(int status);
void ClearFailure();

// On: each failure is also written on standard error as it is recorded,
// in the library's own words ("BBS.DBF: No space left on device"), for
// the library's own tests, which look for them there.  Off by default.
void EchoFailures(bool on);

// The errno value whose text ends the cause, 0 when none does.
int ErrorNamedBy(const std::string& cause);

}  // namespace xbase

#endif  // VALKR_XBASE_FAILURE_H_

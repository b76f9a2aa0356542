// The failure the library records for the program to word: the system's
// error behind it, found in its cause, noted by the step that failed, or
// kept from the step's own failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "xbase/failure.h"
#include "xbase/status.h"

namespace {

TEST(Failure, TheErrorIsTheOneItsCauseNamesOrTheOneNotedOrTheStepsBefore) {
  struct Case {
    const char* what;
    int noted;         // NoteSystemError before, 0: none
    const char* file;  // of a failure recorded just before with EIO, null: none
    std::string cause;
    int error;
  };
  const std::string full = std::strerror(ENOSPC);
  const Case cases[] = {
      {"the whole cause", 0, nullptr, full, ENOSPC},
      {"after a colon", 0, nullptr, "cannot lock: " + std::string(std::strerror(EACCES)), EACCES},
      {"in brackets", 0, nullptr, "the pack stopped part-way (" + full + "); the next open",
       ENOSPC},
      {"only a part of the words", 0, nullptr, "device " + full.substr(2), 0},
      {"the library's own words", 0, nullptr, "the table is open for reading only", 0},
      {"noted", EFBIG, nullptr, "cannot be written", EFBIG},
      {"named before noted", EFBIG, nullptr, full, ENOSPC},
      {"the step before, same file", 0, "T.DBF", "the new header was not written", EIO},
      {"the step before, another file", 0, "T.MDX", "the new header was not written", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xbase::ClearFailure();
    if (c.file != nullptr) xbase::RecordFailure(c.file, xbase::kErrorWrite, std::strerror(EIO));
    if (c.noted != 0) xbase::NoteSystemError(c.noted);
    xbase::RecordFailure("T.DBF", xbase::kErrorWrite, c.cause);
    const xbase::Failure failure = xbase::LastFailure();
    EXPECT_EQ(failure.file, "T.DBF");
    EXPECT_EQ(failure.status, xbase::kErrorWrite);
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(failure.cause, c.cause);
  }
  xbase::ClearFailure();
  EXPECT_EQ(xbase::LastFailure().status, 0);
}

TEST(Failure, ANotedErrorServesOneFailureOnly) {
  xbase::ClearFailure();
  xbase::NoteSystemError(EFBIG);
  xbase::RecordFailure("A.MDX", xbase::kErrorWrite, "cannot be written");
  xbase::RecordFailure("B.MDX", xbase::kErrorWrite, "cannot be written");
  EXPECT_EQ(xbase::LastFailure().error, 0);
  xbase::ClearFailure();
}

}  // namespace

#include "xbase/failure.h"

#include <cstring>
#include <vector>

#include "console/console.h"

namespace xbase {

namespace {

// The failures since the program last took them: an operation that goes on
// after a failed step (a close writes the index after the records failed)
// may record more than one, and the program words the one whose status the
// operation returned.  A few are enough for that.
constexpr std::size_t kFailuresKept = 16;
std::vector<Failure> recorded;
int noted_error = 0;
bool echo = false;

// Past the largest errno value of Linux.
constexpr int kErrorNumbers = 140;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int ErrorNamedBy(const std::string& cause) {
  for (int error = 1; error < kErrorNumbers; ++error) {
    // The whole cause, its words after a colon, or in brackets.
    const std::string text = std::strerror(error);
    if (cause == text || EndsWith(cause, ": " + text) ||
        cause.find("(" + text + ")") != std::string::npos)
      return error;
  }
  return 0;
}

void NoteSystemError(int error) { noted_error = error; }

void RecordFailure(const std::string& file, int status, const std::string& cause) {
  int error = ErrorNamedBy(cause);
  if (error == 0) error = noted_error;
  noted_error = 0;
  // An operation that fails because a step of it failed tells the step's
  // error no more: it is the one recorded for the file just before.
  if (error == 0 && !recorded.empty() && recorded.back().file == file)
    error = recorded.back().error;
  if (recorded.size() == kFailuresKept) recorded.erase(recorded.begin());
  recorded.push_back(Failure{file, status, error, cause});
  if (echo) (console::Err() << file << ": " << cause).EndLine();
}

void EchoFailures(bool on) { echo = on; }

Failure LastFailure() { return recorded.empty() ? Failure{} : recorded.back(); }

Failure FirstFailureWithStatus(int status) {
  for (const Failure& failure : recorded) {
    if (failure.status == status) return failure;
  }
  return Failure{};
}

void ClearFailure() {
  recorded.clear();
  noted_error = 0;
}

}  // namespace xbase

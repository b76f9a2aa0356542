#include "xbase/failure.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "console/console.h"

namespace xbase {

namespace {

// The library fails on the program's thread and on those that work for it
// (a walk side by side, the seeks foreseen): one failure for them all.
std::mutex failure_mutex;
Failure last_failure;
thread_local int noted_error = 0;
std::atomic<bool> echo{false};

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
  std::lock_guard<std::mutex> hold(failure_mutex);
  // An operation that fails because a step of it failed tells the step's
  // error no more: it is the one recorded for the file just before.
  if (error == 0 && last_failure.file == file) error = last_failure.error;
  last_failure = Failure{file, status, error, cause};
  if (echo) (console::Err() << file << ": " << cause).EndLine();
}

void EchoFailures(bool on) { echo = on; }

Failure LastFailure() {
  std::lock_guard<std::mutex> hold(failure_mutex);
  return last_failure;
}

void ClearFailure() {
  std::lock_guard<std::mutex> hold(failure_mutex);
  last_failure = Failure{};
  noted_error = 0;
}

}  // namespace xbase

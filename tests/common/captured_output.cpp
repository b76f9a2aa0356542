/*
 * Points descriptors 1 and 2 at two temporary files, then on Stop or destruction puts the saved
 * duplicates back and loads the files into strings, so out() and err() stay empty until then.
 */
#include "common/captured_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/console.h"

namespace testcommon {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

CapturedOutput::CapturedOutput() {
  // Text buffered before the capture must reach its old destination, not the temporary file.
  console::FlushAll();
  char out_pattern[] = "/tmp/valkr_out_XXXXXX";
  char err_pattern[] = "/tmp/valkr_err_XXXXXX";
  int out_fd = mkstemp(out_pattern);
  int err_fd = mkstemp(err_pattern);
  if (out_fd < 0 || err_fd < 0) std::abort();
  out_path_ = out_pattern;
  err_path_ = err_pattern;
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  close(out_fd);
  close(err_fd);
  console::Reinitialise();
  running_ = true;
}

CapturedOutput::~CapturedOutput() { Stop(); }

void CapturedOutput::Stop() {
  if (!running_) return;
  running_ = false;
  // Flushed while 1 and 2 still lead to the files; after the dup2 calls the captured tail would go
  // to the restored streams.
  console::FlushAll();
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  console::Reinitialise();
  out_ = Slurp(out_path_);
  err_ = Slurp(err_path_);
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
}

}  // namespace testcommon

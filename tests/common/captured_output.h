// Standard output and standard error sent to files while a test runs code
// in-process; Stop returns them to where they were and keeps what was
// written.  The console is told about every switch, since it decides how
// to buffer from where the streams go.
#ifndef VALKR_TESTS_COMMON_CAPTURED_OUTPUT_H_
#define VALKR_TESTS_COMMON_CAPTURED_OUTPUT_H_

#include <string>

namespace testcommon {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  void Stop();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool running_ = false;
  int saved_out_ = -1;
  int saved_err_ = -1;
  std::string out_path_;
  std::string err_path_;
  std::string out_;
  std::string err_;
};

}  // namespace testcommon

#endif  // VALKR_TESTS_COMMON_CAPTURED_OUTPUT_H_

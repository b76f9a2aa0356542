#include "common/run_command.h"

#include <sys/wait.h>

#include <cstdio>

#include "console/console.h"

namespace testcommon {

int RunCommand(const std::string& command, std::string* output) {
  // What the program under test still holds must come before the command's.
  console::FlushAll();
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testcommon

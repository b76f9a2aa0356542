// Runs a shell command (an independent reader such as dbfread or
// index_dump) and returns its exit status, with its standard output.
#ifndef VALKR_TESTS_COMMON_RUN_COMMAND_H_
#define VALKR_TESTS_COMMON_RUN_COMMAND_H_

#include <string>

namespace testcommon {

// -1 when the command could not be run or did not exit normally.
int RunCommand(const std::string& command, std::string* output);

}  // namespace testcommon

#endif  // VALKR_TESTS_COMMON_RUN_COMMAND_H_

// The run plan: what the command line asks for, read once by the run.
#ifndef VALKR_DRIVER_PLAN_H_
#define VALKR_DRIVER_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace driver {

// More list files than this on one command line are not read; each one
// past the limit is named as not read.
constexpr std::size_t kMaxListFiles = 20;

struct RunPlan {
  bool help = false;                            // /?, --help, -h (or no arguments at all)
  bool revision = false;                        // /REV, --version
  bool remove_duplicates = false;               // /C
  bool find_duplicates = false;                 // /FD: report only, wins over /C
  bool remove_invalid = false;                  // /O
  bool find_invalid = false;                    // /FO: report only, wins over /O
  bool all_nodes = false;                       // /ALLNL
  bool full_list = false;                       // /L
  std::int16_t local_area_code = 0;             // /N; 0 is no local list
  bool purge = false;                           // /D
  bool purge_move = false;                      // /B
  std::string purge_date;                       // shared by /D and /B, the last one wins
  std::vector<std::string> list_files;          // in command-line order
  std::vector<std::string> surplus_list_files;  // from the 21st on, not read

  bool AskedForScreen() const { return help || revision; }
  bool DuplicateScan() const { return remove_duplicates || find_duplicates; }
  bool InvalidNumberScan() const { return remove_invalid || find_invalid; }
  bool PurgeByDate() const { return purge || purge_move; }
};

// The arguments without the program name.
RunPlan ParseArguments(const std::vector<std::string>& arguments);
// argv as main receives it, the program name first.
RunPlan ParseArguments(int argc, const char* const* argv);

// The number after /N: leading white space, one optional sign, digits up to
// the first non-digit (none: 0); the low 16 bits, as a signed number.
std::int16_t ReadAreaCode(const char* text);

}  // namespace driver

#endif  // VALKR_DRIVER_PLAN_H_

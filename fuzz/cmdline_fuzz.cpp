// The command line from arbitrary bytes: the input, cut at NUL bytes, is the
// argument list.  The run plan must come out the same from both parse entry
// points and must say what the option table says (checked here by the
// option's first letters, an independent reading of the same table); a
// short command line is then run for real in an empty folder, so that odd
// purge dates, area codes and file names reach the commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/plan.h"
#include "driver/run.h"
#include "scratch_dir.h"

namespace {

constexpr std::size_t kMaxArguments = 32;
constexpr std::size_t kMaxArgumentsToRun = 6;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> SplitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  if (size == 0) return arguments;
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (arguments.size() < kMaxArguments) arguments.push_back(current);
  return arguments;
}

// "/" first and another "/" later: a path, never an option.
bool IsPath(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '/' && argument.find('/', 1) != std::string::npos;
}

bool IsWord(const std::string& argument, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (argument == word) return true;
  return false;
}

bool Matches(const std::string& argument, const char* option) {
  if (IsPath(argument)) return false;
  std::size_t i = 0;
  for (; option[i] != '\0'; ++i) {
    if (i >= argument.size()) return false;
    char c = argument[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != option[i]) return false;
  }
  return true;
}

bool AnyMatches(const std::vector<std::string>& arguments, const char* option) {
  for (const std::string& argument : arguments)
    if (Matches(argument, option)) return true;
  return false;
}

// Only the options whose letters cannot start an earlier option: /D, /B, /N.
const std::string* LastMatch(const std::vector<std::string>& arguments, const char* option) {
  const std::string* last = nullptr;
  for (const std::string& argument : arguments)
    if (Matches(argument, option)) last = &argument;
  return last;
}

void CheckPlan(const std::vector<std::string>& arguments, const driver::RunPlan& plan) {
  bool help_word = false;
  bool version_word = false;
  for (const std::string& argument : arguments) {
    help_word = help_word || IsWord(argument, {"--help", "-h"});
    version_word = version_word || IsWord(argument, {"--version"});
  }
  Check(plan.help == (arguments.empty() || AnyMatches(arguments, "/?") || help_word));
  Check(plan.revision == (AnyMatches(arguments, "/REV") || version_word));
  Check(plan.remove_duplicates == AnyMatches(arguments, "/C"));
  Check(plan.find_duplicates == AnyMatches(arguments, "/FD"));
  Check(plan.remove_invalid == AnyMatches(arguments, "/O"));
  Check(plan.find_invalid == AnyMatches(arguments, "/FO"));
  Check(plan.all_nodes == AnyMatches(arguments, "/ALLNL"));
  Check(plan.full_list == AnyMatches(arguments, "/L"));
  Check(plan.purge == AnyMatches(arguments, "/D"));
  Check(plan.purge_move == AnyMatches(arguments, "/B"));

  const std::string* purge_d = LastMatch(arguments, "/D");
  const std::string* purge_b = LastMatch(arguments, "/B");
  const std::string* last_purge = nullptr;
  for (const std::string& argument : arguments)
    if (&argument == purge_d || &argument == purge_b) last_purge = &argument;
  Check(plan.purge_date == (last_purge ? last_purge->substr(2) : std::string()));

  const std::string* local = LastMatch(arguments, "/N");
  if (local == nullptr) Check(plan.local_area_code == 0);
  if (local != nullptr) Check(plan.local_area_code == driver::ReadAreaCode(local->c_str() + 2));

  std::vector<std::string> files;
  for (const std::string& argument : arguments)
    if ((argument.empty() || argument[0] != '/' || IsPath(argument)) &&
        !IsWord(argument, {"--help", "-h", "--version"}))
      files.push_back(argument);
  std::vector<std::string> surplus;
  if (files.size() > driver::kMaxListFiles) {
    surplus.assign(files.begin() + driver::kMaxListFiles, files.end());
    files.resize(driver::kMaxListFiles);
  }
  Check(plan.list_files == files);
  Check(plan.surplus_list_files == surplus);
}

void CheckSamePlan(const driver::RunPlan& a, const driver::RunPlan& b) {
  Check(a.help == b.help && a.revision == b.revision &&
        a.remove_duplicates == b.remove_duplicates && a.find_duplicates == b.find_duplicates &&
        a.remove_invalid == b.remove_invalid && a.find_invalid == b.find_invalid &&
        a.all_nodes == b.all_nodes && a.full_list == b.full_list &&
        a.local_area_code == b.local_area_code && a.purge == b.purge &&
        a.purge_move == b.purge_move && a.purge_date == b.purge_date &&
        a.list_files == b.list_files && a.surplus_list_files == b.surplus_list_files);
}

// The area-code reading, by its rule: white space, a sign, then digits; the
// low 16 bits of the number.
void CheckAreaCode(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + (text[i] - '0');
  if (negative) value = 0 - value;
  Check(driver::ReadAreaCode(text.c_str()) ==
        static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterScratchDir("cmdline-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = SplitArguments(data, size);
  driver::RunPlan plan = driver::ParseArguments(arguments);
  CheckPlan(arguments, plan);

  std::vector<const char*> argv = {"valkr"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size()) - 1;
  CheckSamePlan(plan, driver::ParseArguments(argc, argv.data()));
  for (const std::string& argument : arguments) CheckAreaCode(argument);

  // A path may name any file of the machine, a device that never ends
  // among them; its parse is checked above, its reading by the lists target.
  bool any_path = false;
  for (const std::string& argument : arguments) any_path = any_path || IsPath(argument);
  if (arguments.size() <= kMaxArgumentsToRun && !any_path) {
    fuzz::RemoveScratchFiles();
    // 1 when a step failed (an invalid date, an area code not known, a
    // list file that is not there), never anything else.
    console::ClearRunFailed();
    const int status = driver::Main(argc, const_cast<char**>(argv.data()));
    Check(status == (console::RunFailed() ? 1 : 0));
  }
  return 0;
}

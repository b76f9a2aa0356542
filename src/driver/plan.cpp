#include "driver/plan.h"

namespace driver {

namespace {

enum class Option {
  kRevision,
  kHelp,
  kRemoveDuplicates,
  kFindDuplicates,
  kRemoveInvalid,
  kFindInvalid,
  kAllNodes,
  kFullList,
  kLocalList,
  kPurge,
  kPurgeMove,
};

struct OptionRow {
  const char* text;  // compared over exactly its own length
  Option option;
};

// Tried in this order and the first match decides: /REVISIE is /REV, and
// /CLEAN is /C, because only the option's own length is compared.
constexpr OptionRow kOptions[] = {
    {"/REV", Option::kRevision},       {"/?", Option::kHelp},
    {"/C", Option::kRemoveDuplicates}, {"/FD", Option::kFindDuplicates},
    {"/O", Option::kRemoveInvalid},    {"/FO", Option::kFindInvalid},
    {"/ALLNL", Option::kAllNodes},     {"/L", Option::kFullList},
    {"/N", Option::kLocalList},        {"/D", Option::kPurge},
    {"/B", Option::kPurgeMove},
};

// Only a to z are folded: other bytes (code page 437 letters among them)
// compare as they are.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithOption(const std::string& argument, const char* option) {
  std::size_t i = 0;
  for (; option[i] != '\0'; ++i) {
    if (i >= argument.size() || FoldCase(argument[i]) != option[i]) return false;
  }
  return true;
}

const OptionRow* MatchOption(const std::string& argument) {
  for (const OptionRow& row : kOptions) {
    if (StartsWithOption(argument, row.text)) return &row;
  }
  return nullptr;
}

// What follows the two characters of /N, /D or /B.
const char* AfterTwoCharacters(const std::string& argument) { return argument.c_str() + 2; }

void ApplyOption(Option option, const std::string& argument, RunPlan& plan) {
  switch (option) {
    case Option::kRevision:
      plan.revision = true;
      break;
    case Option::kHelp:
      plan.help = true;
      break;
    case Option::kRemoveDuplicates:
      plan.remove_duplicates = true;
      break;
    case Option::kFindDuplicates:
      plan.find_duplicates = true;
      break;
    case Option::kRemoveInvalid:
      plan.remove_invalid = true;
      break;
    case Option::kFindInvalid:
      plan.find_invalid = true;
      break;
    case Option::kAllNodes:
      plan.all_nodes = true;
      break;
    case Option::kFullList:
      plan.full_list = true;
      break;
    case Option::kLocalList:
      plan.local_area_code = ReadAreaCode(AfterTwoCharacters(argument));
      break;
    case Option::kPurge:
      plan.purge = true;
      plan.purge_date = AfterTwoCharacters(argument);
      break;
    case Option::kPurgeMove:
      plan.purge_move = true;
      plan.purge_date = AfterTwoCharacters(argument);
      break;
  }
}

// The words every other command-line program knows, compared whole and
// with their case.
struct WordRow {
  const char* text;
  Option option;
};
constexpr WordRow kWords[] = {
    {"--help", Option::kHelp},
    {"-h", Option::kHelp},
    {"--version", Option::kRevision},
};

const WordRow* MatchWord(const std::string& argument) {
  for (const WordRow& row : kWords) {
    if (argument == row.text) return &row;
  }
  return nullptr;
}

// On Linux a path is an ordinary thing to type or paste: /opt/lijsten/x.lst
// must never run /O.  No option holds a second "/".
bool IsAbsolutePath(const std::string& argument) {
  return !argument.empty() && argument[0] == '/' && argument.find('/', 1) != std::string::npos;
}

void AddListFile(const std::string& argument, RunPlan& plan) {
  if (plan.list_files.size() >= kMaxListFiles) {
    plan.surplus_list_files.push_back(argument);
  } else {
    plan.list_files.push_back(argument);
  }
}

void ApplyArgument(const std::string& argument, RunPlan& plan) {
  if (IsAbsolutePath(argument)) {
    AddListFile(argument, plan);
  } else if (const WordRow* word = MatchWord(argument)) {
    ApplyOption(word->option, argument, plan);
  } else if (const OptionRow* row = MatchOption(argument)) {
    ApplyOption(row->option, argument, plan);
  } else if (argument.empty() || argument[0] != '/') {
    AddListFile(argument, plan);
  }
}

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int16_t ReadAreaCode(const char* text) {
  while (IsWhiteSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic wraps, so only the low 16 bits of however many
  // digits survive, as they would in the 16-bit original.
  std::uint16_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

RunPlan ParseArguments(const std::vector<std::string>& arguments) {
  RunPlan plan;
  plan.help = arguments.empty();
  for (const std::string& argument : arguments) ApplyArgument(argument, plan);
  return plan;
}

RunPlan ParseArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ParseArguments(arguments);
}

}  // namespace driver

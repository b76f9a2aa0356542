// valkr on a real terminal emulator: tmux runs a shell, the test types the
// command and reads the screen back, as a user at a UTF-8 terminal would
// see it.
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_command.h"
#include "console/console_util.h"

namespace {

using console_test::ReadFile;
using console_test::ScratchDir;
using console_test::WriteFile;
using testcommon::RunCommand;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Valkr() {
  const char* binary = std::getenv("VALKR_BINARY");
  return binary != nullptr ? binary : VALKR_BINARY;
}

bool HaveTmux() {
  std::string ignored;
  return RunCommand("command -v tmux", &ignored) == 0;
}

bool HaveUtf8Locale() {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  const bool have = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  return have;
}

constexpr char kDone[] = "== EINDE ==";

// One tmux server of its own, with a shell in a pane of 100 by 60 that
// runs in the scratch folder under a UTF-8 locale.
class Tmux {
 public:
  explicit Tmux(const ScratchDir& dir) : socket_(dir.Path("tmux.socket")) {
    std::string ignored;
    started_ = Run("new-session -d -x 100 -y 60 -c " + Quote(dir.Path("")) +
                       " 'env -u VALKR_CHARSET LC_ALL=C.UTF-8 PS1=\"$ \" sh'",
                   &ignored) == 0;
  }
  ~Tmux() {
    std::string ignored;
    Run("kill-server", &ignored);
  }
  bool started() const { return started_; }

  // Types the command and Enter, then waits until it has ended; the screen
  // from the top of its history.
  std::string Type(const std::string& command) {
    std::string ignored;
    Run("send-keys -l " + Quote(command + "; echo '" + kDone + "'"), &ignored);
    Run("send-keys Enter", &ignored);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string screen;
    while (std::chrono::steady_clock::now() < give_up) {
      Run("capture-pane -p -S -", &screen);
      if (screen.find(std::string("\n") + kDone + "\n") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }

  std::string Ask(const std::string& format) {
    std::string answer;
    Run("display-message -p " + Quote(format), &answer);
    return answer;
  }

 private:
  // -u: the client writes what it captures as UTF-8, whatever the
  // environment of the tests says.
  int Run(const std::string& arguments, std::string* output) {
    return RunCommand("tmux -u -f /dev/null -S " + Quote(socket_) + " " + arguments + " 2>&1",
                      output);
  }

  std::string socket_;
  bool started_ = false;
};

std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The width of a line of UTF-8 in characters.
std::size_t Characters(const std::string& line) {
  std::size_t count = 0;
  for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

#define SKIP_WITHOUT_TMUX()                                                           \
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh)"; \
  if (!HaveUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale here";                    \
  ScratchDir dir;                                                                     \
  Tmux tmux(dir);                                                                     \
  if (!tmux.started()) GTEST_SKIP() << "tmux could not start a session here"

// The first screen a user sees: the help box drawn with lines, seven lines
// of 55 characters.
TEST(TerminalTest, HelpScreenBoxIsDrawnOnAUtf8Terminal) {
  SKIP_WITHOUT_TMUX();
  const std::vector<std::string> lines = Lines(tmux.Type(Quote(Valkr())));
  std::size_t top = 0;
  while (top < lines.size() && lines[top].rfind("┌", 0) != 0) ++top;
  ASSERT_LT(top + 6, lines.size()) << "no box on the screen";
  EXPECT_EQ(lines[top], "┌" + Repeat("─", 53) + "┐");
  for (std::size_t i = top + 1; i < top + 6; ++i) {
    EXPECT_EQ(Characters(lines[i]), 55u) << lines[i];
    EXPECT_EQ(lines[i].rfind("│", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 3), "│") << lines[i];
  }
  EXPECT_EQ(lines[top + 6], "└" + Repeat("─", 53) + "┘");
}

// An import with its messages, the spinner and a name with accents in the
// list; the cursor is visible again when the run is over.
TEST(TerminalTest, AccentsOfMessagesAndNamesShowOnAUtf8Terminal) {
  SKIP_WITHOUT_TMUX();
  WriteFile(dir.Path("CAFE.LST"),
            "BBSLijst Nederland (02/97)\r\n"
            "aV34                               FCaf\x82 Zo\x89 Katers           010-4567890   "
            "Jan Katerman         2:280/1    Fido\r\n\x1a");
  const std::string screen = tmux.Type(Quote(Valkr()) + " CAFE.LST /L");
  EXPECT_NE(screen.find("Database \"BBS.DBF\" creëeren."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Café Zoë Katers"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\xEF\xBF\xBD"), std::string::npos) << "bytes the terminal could not show";
  EXPECT_EQ(tmux.Ask("#{cursor_flag}"), "1\n");
}

// Redirected from the same terminal the output stays code page 437, byte
// for byte the same as a run that never saw a terminal.
TEST(TerminalTest, ARedirectedRunFromTheTerminalStaysCodePage437) {
  SKIP_WITHOUT_TMUX();
  tmux.Type(Quote(Valkr()) + " >help.txt 2>&1");
  std::string ignored;
  ASSERT_EQ(RunCommand("cd " + Quote(dir.Path("")) + " && " + Quote(Valkr()) +
                           " >plain.txt 2>&1 </dev/null",
                       &ignored),
            0);
  const std::string help = ReadFile(dir.Path("help.txt"));
  EXPECT_NE(help.find("\n\xDA\xC4\xC4"), std::string::npos);
  EXPECT_EQ(help, ReadFile(dir.Path("plain.txt")));
}

}  // namespace

#include "console/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console_util.h"

namespace {

using console_test::ChildResult;
using console_test::OpenForWriting;
using console_test::ReadFile;
using console_test::RunInChild;
using console_test::ScratchDir;
using console_test::Terminal;

// One console call of a scripted run.
enum class Call { kOut, kErr, kOutLineEnd, kErrLineEnd, kSpin, kSpinWithLines, kSpinTurns };
struct Step {
  Call call;
  std::string text;
  std::vector<std::string> items = {};  // of kSpinWithLines: lines or empty
  std::size_t turns = 0;                // of kSpinTurns
};

// A run in small: a reader's announcement, the spinner turning on standard
// error while standard output has half a line, summaries, "Klaar.".
std::vector<Step> SampleRun(int spins) {
  std::vector<Step> steps = {{Call::kOut, "Inlezen: BBSL0297.LST"}, {Call::kOutLineEnd, ""}};
  for (int i = 0; i < spins; ++i) {
    steps.push_back({Call::kSpin, ""});
    if (i % 1000 == 999) steps.push_back({Call::kOut, "regel " + std::to_string(i) + "\n"});
  }
  steps.push_back({Call::kOut, "Totaal: "});
  steps.push_back({Call::kErr,
                   "Database \"BBS.DBF\" cre\x89"
                   "eren.\n"});
  steps.push_back({Call::kOut, "12345"});
  steps.push_back({Call::kOutLineEnd, ""});
  steps.push_back({Call::kErr, "Klaar."});
  steps.push_back({Call::kErrLineEnd, ""});
  return steps;
}

void Play(const std::vector<Step>& steps) {
  console::ResetSpin();
  for (const Step& step : steps) {
    switch (step.call) {
      case Call::kOut:
        console::Out() << step.text;
        break;
      case Call::kErr:
        console::Err() << step.text;
        break;
      case Call::kOutLineEnd:
        console::Out().EndLine();
        break;
      case Call::kErrLineEnd:
        console::Err().EndLine();
        break;
      case Call::kSpin:
        console::Spin();
        break;
      case Call::kSpinWithLines: {
        std::string lines;
        std::vector<std::size_t> ends;
        for (const std::string& item : step.items) ends.push_back((lines += item).size());
        console::SpinWithLines(lines.data(), ends.data(), ends.size());
        break;
      }
      case Call::kSpinTurns:
        console::SpinTurns(step.turns);
        break;
    }
  }
}

// What unbuffered writing of the steps would leave on each stream and, in
// call order, on one file that both streams share.
struct Transcript {
  std::string out, err, both;
};

Transcript Expected(const std::vector<Step>& steps) {
  static const char kSpinner[] = {'/', '-', '\\', '|'};
  Transcript t;
  int spin = 0;
  for (const Step& step : steps) {
    std::string bytes = step.text;
    bool to_out = step.call == Call::kOut || step.call == Call::kOutLineEnd;
    if (step.call == Call::kOutLineEnd || step.call == Call::kErrLineEnd) bytes = "\n";
    if (step.call == Call::kSpin) bytes = {kSpinner[spin++ % 4], '\r'};
    for (std::size_t i = 0; i < step.turns; ++i) bytes += {kSpinner[spin++ % 4], '\r'};
    for (const std::string& item : step.items) {
      const std::string turn = {kSpinner[spin++ % 4], '\r'};
      t.err += turn;
      t.out += item;
      t.both += turn + item;
    }
    (to_out ? t.out : t.err) += bytes;
    t.both += bytes;
  }
  return t;
}

void WireBoth(int fd) {
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
}

// Standard output to one file, standard error to another.
void WireApart(const std::string& out, const std::string& err) {
  dup2(OpenForWriting(out), 1);
  dup2(OpenForWriting(err), 2);
}

// What the steps leave in one file that both streams reach; the child's
// failure shows as a text that matches no transcript.
std::string PlayIntoOneFile(const ScratchDir& dir, const std::vector<Step>& steps) {
  const std::string both = dir.Path("both.txt");
  ChildResult shared = RunInChild([&] { WireBoth(OpenForWriting(both)); }, [&] { Play(steps); });
  return shared.exited_normally ? ReadFile(both) : "(the child did not end normally)";
}

// More than one buffer's worth, so that buffers fill and flush mid-run.
constexpr int kManySpins = 100000;

TEST(ConsoleTest, OneFileForBothStreamsHoldsTheBytesInCallOrder) {
  ScratchDir dir;
  const std::string path = dir.Path("both.txt");
  const std::vector<Step> steps = SampleRun(kManySpins);
  ChildResult result = RunInChild([&] { WireBoth(OpenForWriting(path)); }, [&] { Play(steps); });
  ASSERT_TRUE(result.exited_normally);
  const Transcript expected = Expected(steps);
  EXPECT_EQ(ReadFile(path), expected.both);
  // Far fewer write calls than spinner turns: the bytes go out in blocks.
  EXPECT_LE(result.write_calls, static_cast<long>(expected.both.size() / 4096 + 2));
}

TEST(ConsoleTest, SeparateFilesEachHoldTheirStreamsBytes) {
  ScratchDir dir;
  const std::string out_path = dir.Path("out.txt");
  const std::string err_path = dir.Path("err.txt");
  const std::vector<Step> steps = SampleRun(kManySpins);
  ChildResult result = RunInChild([&] { WireApart(out_path, err_path); }, [&] { Play(steps); });
  ASSERT_TRUE(result.exited_normally);
  const Transcript expected = Expected(steps);
  EXPECT_EQ(ReadFile(out_path), expected.out);
  EXPECT_EQ(ReadFile(err_path), expected.err);
  EXPECT_LE(result.write_calls, static_cast<long>(expected.both.size() / 4096 + 4));
}

// valkr ... 2>&1 | iconv: one pipe behind both descriptors.
TEST(ConsoleTest, OnePipeForBothStreamsHoldsTheBytesInCallOrder) {
  const std::vector<Step> steps = SampleRun(3000);  // stays within the pipe's buffer
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ChildResult result = RunInChild(
      [&] {
        close(pipe_ends[0]);
        WireBoth(pipe_ends[1]);
      },
      [&] { Play(steps); });
  close(pipe_ends[1]);
  std::string written;
  char block[4096];
  for (ssize_t got; (got = read(pipe_ends[0], block, sizeof block)) > 0;) {
    written.append(block, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  ASSERT_TRUE(result.exited_normally);
  EXPECT_EQ(written, Expected(steps).both);
  EXPECT_LE(result.write_calls, 3);
}

// Spinner turns with the lines of a list, handed over many at a time,
// between other writes that leave standard output in mid-line.
std::vector<Step> ListRun(int items) {
  std::vector<Step> steps = {{Call::kOut, "Titel"}, {Call::kOutLineEnd, ""}, {Call::kSpin, ""}};
  for (int batch = 0; batch < 3; ++batch) {
    Step step{Call::kSpinWithLines, ""};
    for (int i = 0; i < items; ++i)
      step.items.push_back(
          i % 3 == 1 ? "" : "regel " + std::to_string(batch) + "." + std::to_string(i) + "\n");
    steps.push_back(step);
    steps.push_back({Call::kOut, "half"});
    steps.push_back({Call::kErr, "tussendoor\n"});
    steps.push_back({Call::kOutLineEnd, ""});
  }
  return steps;
}

TEST(ConsoleTest, SpinsWithLinesWriteWhatTurnsAndLinesOneByOneWould) {
  ScratchDir dir;
  const std::vector<Step> steps = ListRun(20000);  // several buffers' worth
  const Transcript expected = Expected(steps);
  EXPECT_EQ(PlayIntoOneFile(dir, steps), expected.both);

  const std::string out = dir.Path("out.txt");
  const std::string err = dir.Path("err.txt");
  ChildResult separate = RunInChild([&] { WireApart(out, err); }, [&] { Play(steps); });
  ASSERT_TRUE(separate.exited_normally);
  EXPECT_EQ(ReadFile(out), expected.out);
  EXPECT_EQ(ReadFile(err), expected.err);
  EXPECT_LE(separate.write_calls, static_cast<long>(expected.both.size() / 4096 + 8));

  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  const std::vector<Step> few = ListRun(4);
  ChildResult shown = RunInChild(
      [&] {
        dup2(terminal.slave(), 1);
        dup2(terminal.slave(), 2);
      },
      [&] { Play(few); });
  ASSERT_TRUE(shown.exited_normally);
  EXPECT_EQ(terminal.Drain(), Expected(few).both);
}

// The spinner's turns on a redirected stream are counted and put into the
// buffer in runs: they must still come before every later byte of either
// stream, whether they arrive one by one, many at once, or more than a run.
TEST(ConsoleTest, TurnsCountedInRunsKeepTheirPlaceAmongTheOtherBytes) {
  std::vector<Step> steps = {{Call::kOut, "Inlezen: NODELIST.001"}, {Call::kOutLineEnd, ""}};
  for (std::size_t turns : {0, 1, 3, 4095, 4096, 9000, 2, 70000}) {
    steps.push_back({Call::kSpinTurns, "", {}, turns});
    steps.push_back({Call::kSpin, ""});
    steps.push_back({Call::kErr, "melding"});
    steps.push_back({Call::kSpin, ""});
    steps.push_back({Call::kOut, "regel"});
    steps.push_back({Call::kOutLineEnd, ""});
    steps.push_back({Call::kSpinWithLines, "", {"", "lijn\n"}});
  }
  steps.push_back({Call::kSpinTurns, "", {}, 5});  // still counted at exit
  const Transcript expected = Expected(steps);
  std::size_t turns = 0;
  for (const Step& step : steps)
    turns += step.turns + step.items.size() + (step.call == Call::kSpin);

  ScratchDir dir;
  EXPECT_EQ(PlayIntoOneFile(dir, steps), expected.both);

  const std::string out = dir.Path("out.txt");
  const std::string err = dir.Path("err.txt");
  ChildResult separate = RunInChild([&] { WireApart(out, err); },
                                    [&] {
                                      Play(steps);
                                      // The position counts the turns not yet in the buffer.
                                      if (console::SpinPosition() != static_cast<int>(turns % 4)) {
                                        std::exit(3);
                                      }
                                    });
  ASSERT_TRUE(separate.exited_normally);
  EXPECT_EQ(separate.exit_code, 0) << "3: the spinner's position is off";
  EXPECT_EQ(ReadFile(out), expected.out);
  EXPECT_EQ(ReadFile(err), expected.err);
}

TEST(ConsoleTest, WhatIsStillBufferedIsWrittenAtExit) {
  ScratchDir dir;
  const std::string path = dir.Path("both.txt");
  ChildResult result = RunInChild([&] { WireBoth(OpenForWriting(path)); },
                                  [] {
                                    console::Out() << "Inlezen: ";
                                    console::Spin();
                                    console::Err() << "Klaar.";
                                    std::exit(0);
                                  },
                                  /*exit_from_body=*/true);
  ASSERT_TRUE(result.exited_normally);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadFile(path), "Inlezen: /\rKlaar.");
}

TEST(ConsoleTest, NumbersAreWrittenInDecimal) {
  ScratchDir dir;
  const std::string path = dir.Path("out.txt");
  RunInChild([&] { WireBoth(OpenForWriting(path)); },
             [] {
               console::Out() << 0 << ' ' << -32768 << ' ' << 2147483648L << ' ' << 40000u << ' '
                              << static_cast<unsigned long>(4294967296UL) << ' ' << -9000000000LL;
             });
  EXPECT_EQ(ReadFile(path), "0 -32768 2147483648 40000 4294967296 -9000000000");
}

// On the user's terminal nothing waits: standard error appears at every
// call, standard output at its line end, and what standard output holds
// goes first when standard error writes to the same terminal.
TEST(ConsoleTest, OnATerminalStandardErrorIsWrittenAtOnce) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  ChildResult result = RunInChild(
      [&] {
        dup2(terminal.slave(), 1);
        dup2(terminal.slave(), 2);
      },
      [] {
        console::ResetSpin();
        console::Out() << "Inlezen: LIJST.TXT";
        long before = console::WriteCalls();
        console::Spin();
        console::Spin();
        // The pending half line, then one write per spinner turn.
        if (console::WriteCalls() - before != 3) _exit(3);
        console::Out() << " klaar";
        before = console::WriteCalls();
        console::Out().EndLine();
        if (console::WriteCalls() - before != 1) _exit(4);
        console::Err() << "Klaar.";
        console::Err().EndLine();
      });
  ASSERT_TRUE(result.exited_normally);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(terminal.Drain(), "Inlezen: LIJST.TXT/\r-\r klaar\nKlaar.\n");
}

// The console's own text in code page 437: the help screen's box, the
// e-diaeresis of a file message, a spinner turn, a name from a list.
void WriteSomeCp437() {
  console::ResetSpin();
  console::Out() << "\xDA\xC4\xC4\xBF";
  console::Out().EndLine();
  console::Err() << "Database \"BBS.DBF\" cre\x89"
                    "eren.";
  console::Err().EndLine();
  console::Spin();
  console::Out() << "Caf\x82 Zo\x89";
  console::Out().EndLine();
}
const std::string kSomeCp437 =
    "\xDA\xC4\xC4\xBF\nDatabase \"BBS.DBF\" cre\x89"
    "eren.\n/\rCaf\x82 Zo\x89\n";
const std::string kSomeUtf8 = "┌──┐\nDatabase \"BBS.DBF\" creëeren.\n/\rCafé Zoë\n";

// The choice of the user's environment, made in the child.
void UseEnvironment(const char* charset, const char* locale) {
  if (charset != nullptr) {
    setenv("VALKR_CHARSET", charset, 1);
  } else {
    unsetenv("VALKR_CHARSET");
  }
  setenv("LC_ALL", locale, 1);
}

bool HasUtf8Locale() {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  const bool has = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  return has;
}

// A terminal of today shows UTF-8: what goes to it is turned into UTF-8
// when the locale or VALKR_CHARSET says so; the bytes stay code page 437
// otherwise.
TEST(ConsoleTest, ATerminalGetsUtf8WhenItsLocaleOrVALKR_CHARSETAsks) {
  struct Case {
    const char* charset;  // VALKR_CHARSET, or unset
    const char* locale;   // LC_ALL
    bool utf8;
  };
  const Case cases[] = {{nullptr, "C.UTF-8", true},  {nullptr, "C", false},
                        {"CP437", "C.UTF-8", false}, {"cp437", "C.UTF-8", false},
                        {"UTF-8", "C", true},        {"utf8", "C", true},
                        {"LATIN1", "C.UTF-8", true}, {"LATIN1", "C", false}};
  if (!HasUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale here";
  for (const Case& c : cases) {
    Terminal terminal;
    if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
    ChildResult result = RunInChild(
        [&] {
          UseEnvironment(c.charset, c.locale);
          dup2(terminal.slave(), 1);
          dup2(terminal.slave(), 2);
        },
        [] {
          WriteSomeCp437();
          // The program's own locale stays the C library's default.
          if (std::string(std::setlocale(LC_CTYPE, nullptr)) != "C") _exit(5);
        });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(terminal.Drain(), c.utf8 ? kSomeUtf8 : kSomeCp437)
        << "VALKR_CHARSET=" << (c.charset ? c.charset : "(unset)") << " LC_ALL=" << c.locale;
  }
}

// Files and pipes keep the code page 437 bytes whatever the environment
// says; with only standard error on the terminal, only it gets UTF-8.
TEST(ConsoleTest, AStreamThatIsNoTerminalStaysCodePage437) {
  ScratchDir dir;
  const std::string both = dir.Path("both.txt");
  RunInChild(
      [&] {
        UseEnvironment("UTF-8", "C.UTF-8");
        WireBoth(OpenForWriting(both));
      },
      WriteSomeCp437);
  EXPECT_EQ(ReadFile(both), kSomeCp437);

  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  const std::string out = dir.Path("out.txt");
  RunInChild(
      [&] {
        UseEnvironment("UTF-8", "C.UTF-8");
        dup2(OpenForWriting(out), 1);
        dup2(terminal.slave(), 2);
      },
      WriteSomeCp437);
  EXPECT_EQ(ReadFile(out), "\xDA\xC4\xC4\xBF\nCaf\x82 Zo\x89\n");
  EXPECT_EQ(terminal.Drain(), "Database \"BBS.DBF\" creëeren.\n/\r");
}

// The escape sequences of the cursor belong on a terminal only: a
// redirected standard output must stay byte-exact.
TEST(ConsoleTest, CursorIsHiddenAndShownOnlyOnATerminal) {
  ScratchDir dir;
  const std::string path = dir.Path("out.txt");
  auto hide_write_show = [] {
    console::HideCursor();
    console::Out() << "werk";
    console::Out().EndLine();
    console::ShowCursor();
  };
  RunInChild([&] { WireBoth(OpenForWriting(path)); }, hide_write_show);
  EXPECT_EQ(ReadFile(path), "werk\n");

  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  RunInChild([&] { dup2(terminal.slave(), 1); }, hide_write_show);
  EXPECT_EQ(terminal.Drain(), "\x1b[?25lwerk\n\x1b[?25h");

  // The escape sequences are ASCII, which UTF-8 leaves as it is.
  Terminal utf8;
  RunInChild(
      [&] {
        UseEnvironment("UTF-8", "C");
        dup2(utf8.slave(), 1);
      },
      hide_write_show);
  EXPECT_EQ(utf8.Drain(), "\x1b[?25lwerk\n\x1b[?25h");
}

// Ctrl-C in the middle of the work must not leave the user's terminal
// without a cursor; a signal the run was told to ignore stays ignored.
TEST(ConsoleTest, ABrokenOffRunShowsTheCursorAgain) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  ChildResult result = RunInChild([&] { dup2(terminal.slave(), 1); },
                                  [] {
                                    console::HideCursor();
                                    raise(SIGINT);
                                  });
  EXPECT_FALSE(result.exited_normally) << "the signal should still end the run";
  EXPECT_EQ(terminal.Drain(), "\x1b[?25l\x1b[?25h");

  Terminal nohup;
  result = RunInChild(
      [&] {
        dup2(nohup.slave(), 1);
        signal(SIGHUP, SIG_IGN);
      },
      [] {
        console::HideCursor();
        raise(SIGHUP);
        console::ShowCursor();
      });
  EXPECT_TRUE(result.exited_normally);
  EXPECT_EQ(nohup.Drain(), "\x1b[?25l\x1b[?25h");
}

// Ctrl-Z leaves the shell's prompt with its cursor while the run waits;
// the run goes on with the cursor hidden again.
TEST(ConsoleTest, AStoppedRunShowsTheCursorWhileItWaits) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  std::fflush(nullptr);
  console::FlushAll();
  const pid_t child = ::fork();
  if (child == 0) {
    // A group of its own, which its parent watches: the system stops only
    // a group that a shell could continue.
    ::setpgid(0, 0);
    dup2(terminal.slave(), 1);
    console::Reinitialise();
    console::HideCursor();
    raise(SIGTSTP);
    console::ShowCursor();
    console::FlushAll();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status)) << "the signal should still stop the run";
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(terminal.Drain(), "\x1b[?25l\x1b[?25h\x1b[?25l\x1b[?25h");
}

}  // namespace

// The real program in a scratch folder: both streams compared byte for
// byte, and the files it leaves behind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/build_settings.h"
#include "driver/driver_util.h"

namespace {

using driver_test::RunResult;
using driver_test::RunValkr;
using driver_test::RunValkrCombined;
using driver_test::RunValkrOnTerminal;
using driver_test::ScratchDir;

using Arguments = std::vector<std::string>;

// Runs the built program in scratch folders and compares its output with complete expected texts
// put together here from fixed Dutch lines and the values of the build settings. The helpers build
// the banner, help and revision screens, and the tests look at the streams, the exit status and
// the files left behind. Each test case has its own empty folder, so any name found there comes
// from the run. The box characters are single bytes of the DOS code page, not UTF-8, so lengths in
// bytes equal columns on the screen.
const std::string kBanner = std::string("Valkor ") + VALKR_SETTING_COPYRIGHT +
                            "\n"
                            "Version: 2.1  Revision: 27\n"
                            "\n";

// Pads to 53 columns, which makes 55 with the two borders. The text may have at most 53 bytes, or
// the unsigned subtraction wraps round and the string constructor throws. The labels " BBS:", "
// FIDO:" and " INTERNET:" take 11 columns with their blanks, leaving 42 for the setting.
std::string BoxLine(const std::string& inside) {
  return "\xB3" + inside + std::string(53 - inside.size(), ' ') + "\xB3\n";
}

std::string HelpScreen() {
  const std::string edge(53, '\xC4');
  // Sixteen lines of text, the last one empty, come before the box of seven. The brackets round
  // the top edge are needed: without them two string literals would be added, which does not
  // compile.
  return "DOSPROMPT:> VALKR [bbslijst ... ] [options]\n"
         "\n"
         "options:\n"
         "/Dddmmjj  : Delete alle BBS'n ouder dan de opgegeven datum, uit de database.\n"
         "/Bddmmjj  : Idem, maar de gedelete BBS'n worden naar de database BBSOLD.DBF\n"
         "            verplaatst.\n"
         "/C        : Cleanup: Verwijder records met gelijke telefoon nummers.\n"
         "/FD       : Find Double: Vindt records met gelijke telefoon nummers.\n"
         "/O        : Verwijder records met ongeldige telefoon nummers.\n"
         "/FO       : Vindt records met ongeldige telefoon nummers.\n"
         "/L        : Toont een lijst van alle in de database aanwezige BBS'en.\n"
         "/Nnnnn    : Toont een lijst van BBS'en in het basistarief gebied van het\n"
         "            opgegeven netnummer.\n"
         "/?        : Om deze informatie te tonen.\n"
         "/REV      : Voor de revisie Informatie.\n"
         "\n" +
         ("\xDA" + edge + "\xBF\n") + BoxLine(std::string(" ") + VALKR_SETTING_CONTACT_NAME) +
         BoxLine("") + BoxLine(std::string(" BBS:      ") + VALKR_SETTING_CONTACT_BBS) +
         BoxLine(std::string(" FIDO:     ") + VALKR_SETTING_CONTACT_FIDO) +
         BoxLine(std::string(" INTERNET: ") + VALKR_SETTING_CONTACT_EMAIL) +
         ("\xC0" + edge + "\xD9\n");
}

std::string RevisionScreen() {
  // The std::string at the front makes each + a string concatenation, whereas two literals cannot
  // be added.
  return std::string(
             "REVISIE INFO:\n"
             "\n"
             "Datum     : 1997-11-13\n"
             "Tijd      : 16:39:57\n"
             "Revisie   : 27\n"
             "Versie    : 2.1\n"
             "ProgName  : Valkor\n"
             "ShortName : VALKR\n"
             "Status    : in ontwikkeling\n"
             "Programmer: ") +
         VALKR_SETTING_PROGRAMMER + "\nCopyright : " + VALKR_SETTING_COPYRIGHT + "\n";
}

// Empty lines are kept. Text behind the last line feed is not returned but fails the test: "a\nb"
// gives only "a", with start at 2 and the size 3.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line has no line feed";
  return lines;
}

TEST(GoldenTest, HelpScreenIsTwentyThreeLinesWithAFiftyFiveColumnBox) {
  ScratchDir dir;
  const RunResult run = RunValkr(dir, {"/?"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, HelpScreen());
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 23u);
  for (std::size_t i = 16; i < 23; ++i) EXPECT_EQ(lines[i].size(), 55u) << "line " << i + 1;
  EXPECT_EQ(lines[16].front(), '\xDA');
  EXPECT_EQ(lines[22].back(), '\xD9');
  // /ALLNL is an option the program is run with elsewhere, but the help does not name it.
  EXPECT_EQ(run.out.find("/ALLNL"), std::string::npos);
}

TEST(GoldenTest, RevisionScreenIsElevenLines) {
  ScratchDir dir;
  const RunResult run = RunValkr(dir, {"/REV"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, RevisionScreen());
  EXPECT_EQ(Lines(run.out).size(), 11u);
}

// A screen replaces all work: no banner, no "Klaar.", no table, whatever
// else the command line asks for.
TEST(GoldenTest, AScreenAloneIsPrintedAndNothingIsDone) {
  struct Case {
    Arguments arguments;
    std::string screen;
  };
  // No arguments at all give the help too. Help wins over the revision in either order, even when
  // --help comes last; the revision option is taken in any case of letters and with more letters
  // behind it, as in /REVISIE.
  const Case cases[] = {
      {{}, HelpScreen()},
      {{"/?", "/L", "/C", "/FO", "LIJST.TXT", "/N10", "/D010197"}, HelpScreen()},
      {{"LIJST.TXT", "/B010197", "/?"}, HelpScreen()},
      {{"/rev"}, RevisionScreen()},
      {{"/REVISIE", "/L", "/FD", "LIJST.TXT"}, RevisionScreen()},
      {{"/?", "/REV"}, HelpScreen()},
      {{"/Rev", "/?"}, HelpScreen()},
      // The words every other command-line program knows.
      {{"--help"}, HelpScreen()},
      {{"-h", "/L", "LIJST.TXT"}, HelpScreen()},
      {{"--version"}, RevisionScreen()},
      {{"--version", "/C", "--help"}, HelpScreen()},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    ScratchDir dir;
    const RunResult run = RunValkr(dir, c.arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.screen);
    EXPECT_EQ(run.err, "");
    // front() is only evaluated when the expectation fails, so it is never called on an empty
    // list.
    EXPECT_TRUE(dir.Names().empty()) << "the run left " << dir.Names().front();
  }
}

// Arguments that begin with "/" and match no option are dropped without a
// word; a run with nothing left to do needs no table.
TEST(GoldenTest, UnknownOptionsOnlyGiveTheBannerAndKlaar) {
  ScratchDir dir;
  // Several are beginnings of real options, such as /F of /FD and /RE of /REV: an option cut short
  // must not be taken for the whole one.
  const Arguments arguments = {"/X", "/F", "/ALL", "/RE", "/QL", "/", "/Q123"};
  const RunResult run = RunValkr(dir, arguments);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err, "Klaar.\n");
  EXPECT_FALSE(dir.Has("BBS.DBF"));
  EXPECT_TRUE(dir.Names().empty());
  // Standard output to a file is normally buffered, so this order holds only if the banner is
  // flushed before "Klaar." goes to standard error.
  EXPECT_EQ(RunValkrCombined(dir, arguments).out, kBanner + "Klaar.\n");
}

// On the user's terminal the cursor is hidden from before the banner to
// after "Klaar."; a screen alone does no work and leaves the cursor be.
TEST(GoldenTest, CursorIsHiddenDuringTheWorkOnATerminal) {
  ScratchDir dir;
  const RunResult work = RunValkrOnTerminal(dir, {"/X"});
  // Only a run that neither ended normally nor wrote anything counts as having no terminal; one
  // that wrote something and then died fails below.
  if (work.exit_code == -1 && work.out.empty()) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(work.exit_code, 0);
  // ESC[?25l hides the cursor and ESC[?25h shows it again. The terminal is in raw mode, so line
  // feeds arrive without an added carriage return.
  EXPECT_EQ(work.out, "\x1b[?25l" + kBanner + "Klaar.\n\x1b[?25h");
  EXPECT_EQ(RunValkrOnTerminal(dir, {"/REV"}).out, RevisionScreen());
}

}  // namespace

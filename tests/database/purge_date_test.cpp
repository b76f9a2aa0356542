// How the purge reads its date: ddmmjj with the years 80-99 in the 1900s
// and 00-79 in the 2000s, or ddmmjjjj; never a date that is not in the
// calendar or that is still to come.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "database/database_util.h"

namespace {

using namespace testutil;

// The day as ddmmjj and ddmmjjjj, days_from_today from today.
std::vector<std::string> DateTexts(int days_from_today) {
  std::time_t when = std::time(nullptr) + days_from_today * 24L * 60 * 60;
  std::tm local{};
  localtime_r(&when, &local);
  char short_text[40];
  char long_text[40];
  std::snprintf(short_text, sizeof short_text, "%02d%02d%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year % 100);
  std::snprintf(long_text, sizeof long_text, "%02d%02d%04d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return {short_text, long_text};
}

// The cut-off the purge announces: DD/MM/CCYY.
std::string Shown(const std::string& ddmmccyy) {
  return ddmmccyy.substr(0, 2) + "/" + ddmmccyy.substr(2, 2) + "/" + ddmmccyy.substr(4);
}

struct Outcome {
  std::string out;
  std::string err;
  std::size_t records_left;
  bool run_failed;
};

// A record seen on 1 January 1999 and one seen today, purged with the text.
Outcome PurgeWith(const std::string& text) {
  TableFixture table;
  StoreEntry(table.db(), 19990101, "010-1999001");
  xbase::DateToday(table.db().ImportDate);
  StoreEntry(table.db(), std::stol(std::string(table.db().ImportDate.Data(), 8)), "010-2000001");
  console::ClearRunFailed();
  CapturedOutput captured;
  Database->Purge(text.c_str(), false);
  captured.Stop();
  Outcome run{captured.out(), captured.err(), 0, console::RunFailed()};
  console::ClearRunFailed();
  run.records_left = table.Records().size();
  return run;
}

TEST(PurgeDate, TwoDigitYearsFrom80AreOfThe1900sTheOthersOfThe2000s) {
  const std::string today_short = DateTexts(0)[0];
  const std::string today_long = DateTexts(0)[1];
  struct Case {
    std::string text;
    std::string shown;
    std::size_t records_left;  // of the one of 1999 and the one of today
  };
  const Case cases[] = {
      {"010195", "01/01/1995", 2},
      {"311299", "31/12/1999", 1},
      {"010180", "01/01/1980", 2},
      {"010100", "01/01/2000", 1},
      {"290200", "29/02/2000", 1},  // 2000 is a leap year
      {"010120", "01/01/2020", 1},
      {"02011999", "02/01/1999", 1},
      {"29021996", "29/02/1996", 2},
      {"01012000", "01/01/2000", 1},
      {"01011900", "01/01/1900", 2},
      // Today itself: records seen today stay.
      {today_short, Shown(today_long), 1},
      {today_long, Shown(today_long), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome run = PurgeWith(c.text);
    const std::string announced = "Verwijderen van records ouder dan: " + c.shown + "\n";
    EXPECT_EQ(run.out.substr(0, announced.size()), announced);
    EXPECT_EQ(run.err.find("Ongeldige"), std::string::npos) << run.err;
    EXPECT_EQ(run.records_left, c.records_left);
    EXPECT_FALSE(run.run_failed);
  }
}

// Refused as a typo is: a text of another length or with other characters
// than digits, a day not in the calendar, a date after today (it would
// delete every record).  Nothing is deleted and the run has failed.
TEST(PurgeDate, ADateThatIsNotADayOfThePastIsRefused) {
  std::vector<std::string> texts = {
      "",       "0101",   "0101951", "010119950", "01-01-95", "O10195",   "01 195", "320195",
      "290295", "000195", "011395",  "00000000",  "29021900", "31042000", "010179", "01012100",
  };
  for (int days : {1, 400}) {
    for (const std::string& text : DateTexts(days)) texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Outcome run = PurgeWith(text);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Ongeldige datum opgegeven: " + text + "\n");
    EXPECT_EQ(run.records_left, 2u);
    EXPECT_TRUE(run.run_failed);
  }
}

}  // namespace

// Which layout the detection chain picks for a line, and what each
// recogniser answers, from lines built at the columns of each layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lists/formats.h"
#include "lists/lists_util.h"

namespace {

using liststest::Columns;
using liststest::SetLine;

// The byte 0xC4, a > and a blank, which together open a remark line. The hex escape ends at the >
// because that is no hex digit; a letter from a to f there would be read as part of the escape.
const std::string kArrow = "\xc4> ";

// The two leading blanks belong to the number field: it starts at column 37, the digits at 39, and
// the dash falls at 42.
std::string FirstEntry(const std::string& first = "2400") {
  return Columns(
      {{0, first}, {10, "FDe Kater"}, {37, "  010-4567890"}, {51, "Jan"}, {72, "2:1/2"}});
}
std::string Entry0694(const std::string& mark = "a") {
  return Columns({{0, mark + "V32"}, {13, "FDe Kater"}, {40, "  010-4567890"}, {54, "Jan"}});
}
// The number field starts at 56 and opens with two blanks here, so the dash lands at 61. In the
// 01/96 entry below the digits start at 56 itself, which is what sets the two lines apart besides
// the mark in column 0.
std::string Entry0395(const std::string& number = "  010-4567890") {
  return Columns({{0, "aV34"}, {29, "FDe Kater"}, {56, number}, {70, "Jan"}, {91, "2:1/2"}});
}
std::string Entry0196(const std::string& number = "010-4567890") {
  return Columns({{0, ".V34"}, {29, "FDe Kater"}, {56, number}, {70, "Jan"}, {91, "2:1/2"}});
}
// From the name to the node number, every field sits six columns further right than in Entry0196,
// and a further field follows at 108.
std::string Entry0297(const std::string& number = "010-4567890") {
  return Columns(
      {{0, "aV34"}, {35, "FDe Kater"}, {62, number}, {76, "Jan"}, {97, "2:1/2"}, {108, "Fido"}});
}
// With the default date the slashes stand at 124 and 127 and the line ends at column 129. Column
// 121 stays blank, which the date layout needs as well.
std::string Nnbl132(const std::string& date = "15/03/95") {
  return Columns({{0, "De Kater"},
                  {31, " 2"},
                  {34, "010-4567890"},
                  {50, "V32"},
                  {60, "24u"},
                  {66, "Fido"},
                  {81, "Files"},
                  {94, "Jan"},
                  {122, date}});
}
std::string Nnbl80(const std::string& number = "010-4567890") {
  return Columns({{0, "De Kater"}, {31, number}, {45, "V32"}, {55, "24u"}, {61, "Jan"}});
}
// The letter A takes column 30, so the number starts at 31 and the dash of the default falls at
// 35.
std::string Abn(const std::string& number = "010 - 4567890") {
  return Columns({{0, "De Kater"}, {28, "F"}, {30, "A" + number}, {47, "V32"}, {60, "24 uur"}});
}
std::string Amiga() {
  return Columns({{0, "Amiga Haven"}, {25, "010   - 4567890"}, {44, "Jan"}, {65, "V32"}});
}
std::string Amiga0196(const std::string& number = "010-4567890") {
  return Columns({{0, "Amiga Haven"}, {26, number}, {38, "2"}, {44, "Jan"}, {65, "V34"}});
}

// Overwrites one column and shifts nothing, so a case differs from a good line in that place only.
// A line that is too short is first padded with blanks up to the column.
std::string Replaced(std::string line, int column, char c) {
  if (line.size() <= static_cast<std::size_t>(column)) line.resize(column + 1, ' ');
  line[column] = c;
  return line;
}

// The text in what becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
struct DetectionCase {
  const char* what;
  std::string line;
  const char* layout;  // null: no layout accepts the line
};

class Detection : public ::testing::TestWithParam<DetectionCase> {};

// Detection takes no argument: SetLine fills the shared LineBuffer, and the recognisers read it
// there.
TEST_P(Detection, PicksTheFirstLayoutThatAccepts) {
  SetLine(GetParam().line);
  const ListFormat* format = DetectListFormat();
  if (GetParam().layout == nullptr) {
    // The message is evaluated only when the check fails, and then format is not null, so reading
    // its name here is in order.
    EXPECT_EQ(format, nullptr) << "taken as " << format->name;
  } else {
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format->name, GetParam().layout);
  }
}

// A case shows as its name in the test output.
void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.what; }

// Several cases move the dash through the length of the area code. From column 56, 010-4567890
// puts it at 59 and 0455-12345 at 60, and both pass; 01--4567890 has one at 58 too and is refused.
// The expected name is the layout's name field, not the line announced during an import.
INSTANTIATE_TEST_SUITE_P(
    Lines, Detection,
    ::testing::Values(
        DetectionCase{"abn", Abn(), "ABNLijst"},
        DetectionCase{"abn_dash_at_36", Abn("0455 -12345"), "ABNLijst"},
        DetectionCase{"abn_dash_at_34", Abn("010-4567890"), nullptr},
        DetectionCase{"first", FirstEntry(), "BBSLijst"},
        DetectionCase{"first_semicolon", FirstEntry(";400"), nullptr},
        DetectionCase{"0694", Entry0694(), "BBSLijst (nieuw 06/94)"},
        DetectionCase{"0694_dot", Entry0694("."), "BBSLijst (nieuw 06/94)"},
        DetectionCase{"0694_no_mark", Entry0694("x"), nullptr},
        DetectionCase{"0395", Entry0395(), "BBSLijst (nieuw 03/95)"},
        DetectionCase{"0395_legend_number", Entry0395(" 0455-1234567"), nullptr},
        DetectionCase{"0196", Entry0196(), "BBSLijst (nieuw 01/96)"},
        DetectionCase{"0196_dash_at_60", Entry0196("0455-12345"), "BBSLijst (nieuw 01/96)"},
        DetectionCase{"0196_legend_number", Entry0196("010-1234567"), nullptr},
        DetectionCase{"0196_dash_at_58", Entry0196("01--4567890"), nullptr},
        DetectionCase{"0196_remark", Columns({{24, kArrow + "opmerking"}}), nullptr},
        DetectionCase{"0297", Entry0297(), "BBSLijst (02/97)"},
        DetectionCase{"0297_dash_at_66", Entry0297("0455-12345"), "BBSLijst (02/97)"},
        DetectionCase{"0297_legend_number", Entry0297("010-1234567"), nullptr},
        DetectionCase{"0297_dash_at_64", Entry0297("01--4567890"), nullptr},
        DetectionCase{"0297_remark", Columns({{0, "x"}, {30, kArrow + "opmerking"}}), nullptr},
        DetectionCase{"nnbl132_slash", Nnbl132(), "NNBLijst 132 koloms"},
        DetectionCase{"nnbl132_star", Nnbl132("15*03*95"), "NNBLijst 132 koloms"},
        // Without the date marks the line is still one of the 06/94 layout.
        DetectionCase{"nnbl132_no_marks", Nnbl132("15-03-95"), "NNBLijst 132 koloms (nieuw 06/94)"},
        DetectionCase{"nnbl132_121_not_blank", Replaced(Nnbl132(), 121, 'x'),
                      "NNBLijst 132 koloms (nieuw 06/94)"},
        DetectionCase{"nnbl132_short", Nnbl132().substr(0, 93), nullptr},
        DetectionCase{"nnbl132_telephone_without_0", Replaced(Nnbl132(), 34, '1'), nullptr},
        DetectionCase{"nnbl80", Nnbl80(), "NNBLijst 80 koloms"},
        DetectionCase{"nnbl80_without_0", Nnbl80("10-4567890"), nullptr},
        DetectionCase{"nnbl80_short", Nnbl80().substr(0, 60), nullptr},
        DetectionCase{"amiga", Amiga(), "Amiga BBS Lijst"},
        DetectionCase{"amiga_without_dash", Replaced(Amiga(), 31, ' '), nullptr},
        DetectionCase{"amiga0196", Amiga0196(), "Amiga BBS Lijst (nieuw 01/96)"},
        DetectionCase{"amiga0196_dash_at_30", Amiga0196("0455-12345"),
                      "Amiga BBS Lijst (nieuw 01/96)"},
        DetectionCase{"amiga0196_no_dash", Amiga0196("0104567890"), nullptr},
        DetectionCase{"nodelist", "Zone,2,Europe,Here,Sysop,31-10-1234567,9600,CM", "NODELIST"},
        DetectionCase{"nodelist_lower_case", "zone,2,Europe,Here,Sysop,-,9600,CM", nullptr},
        DetectionCase{"nodelist_node_line", ",1,BBS,Here,Sysop,31-10-1234567,9600,CM", nullptr},
        DetectionCase{"empty", "", nullptr},
        DetectionCase{"blanks", std::string(255, ' '), nullptr}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return info.param.what; });

TEST(Detection, ChainOrderDecidesBetweenLayoutsThatBothAccept) {
  // Fits the ABN columns and the first BBSLijst layout's at once.
  SetLine(Columns({{0, "x"}, {31, "0123- 6"}, {42, "-"}, {51, "x"}}));
  // Both recognisers are asked directly first. Without that, the name below could come from a line
  // that only one of them accepts, and would say nothing about the order.
  ASSERT_NE(RecogniseBBSLijst(), 0);
  ASSERT_NE(RecogniseABNLijst(), 0);
  EXPECT_STREQ(DetectListFormat()->name, "ABNLijst");

  // A 132-column line with the date marks fits both 132-column layouts.
  SetLine(Nnbl132());
  ASSERT_NE(RecogniseNNBLijst132Nieuw(), 0);
  EXPECT_STREQ(DetectListFormat()->name, "NNBLijst 132 koloms");
}

// A remark line gets the answer 2, which is not zero and yet does not count as accepted: the
// 0196_remark case above has the same line and detects no layout.
TEST(Detection, RemarkLinesOfTheTwoNewestBBSLijstLayouts) {
  struct Case {
    std::string line;
    int answer0196;
    int answer0297;
  };
  // The layouts differ in what may precede the arrow. For 01/96 an x at column 5 spoils the line,
  // while for 02/97 thirty letters in columns 0 to 29 do no harm. The blank after the > is
  // required in both.
  const Case cases[] = {
      {Columns({{24, kArrow + "opmerking"}}), 2, 0},
      // Column 23 is not looked at.
      {Columns({{23, "x" + kArrow + "opmerking"}}), 2, 0},
      {Columns({{5, "x"}, {24, kArrow + "opmerking"}}), 0, 0},
      {Columns({{24, "->  opmerking"}}), 0, 0},
      {Columns({{30, kArrow + "opmerking"}}), 0, 2},
      {Columns({{0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, {30, kArrow}}), 0, 2},
      {Columns({{30, "\xc4>x"}}), 0, 0},
  };
  for (const Case& c : cases) {
    SetLine(c.line);
    EXPECT_EQ(RecogniseBBSLijst0196(), c.answer0196) << c.line;
    EXPECT_EQ(RecogniseBBSLijst0297(), c.answer0297) << c.line;
  }
}

TEST(Detection, RecognisersLeaveTheLineAlone) {
  SetLine(Entry0297());
  // All 256 bytes are compared, not just the text, so a write beyond the end of the line shows up
  // too.
  char before[256];
  std::memcpy(before, LineBuffer, sizeof before);
  // Every recogniser runs here whatever it answers, up to the entry with a null name that closes
  // the table. In the chain a later one reads the same buffer, so a change by an earlier one would
  // alter its answer.
  for (const ListFormat* format = ListFormats; format->name != nullptr; ++format) {
    format->recognise();
  }
  EXPECT_EQ(std::memcmp(before, LineBuffer, sizeof before), 0);
}

}  // namespace

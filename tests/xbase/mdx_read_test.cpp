// Index files written by other programs: every tag of every sample opens,
// and a walk gives what Perl's index_dump lists for it.
#include <gtest/gtest.h>

#include <string>

#include "xbase/mdx.h"
#include "xbase/mdx_keys.h"
#include "xbase/mdx_util.h"
#include "xbase/status.h"

namespace {

using mdxtest::Entries;

struct SampleTag {
  const char* index;  // under fixtures/mdx
  const char* table;
  const char* tag;    // asked in lower case: the lookup ignores case
  const char* field;  // the field the key is made of
};

// Each row becomes one test. The two growth tags index the same field, and the order check follows
// the direction each tag declares.
const SampleTag kSampleTags[] = {
    {"jdbfdriver/TEST.MDX", "jdbfdriver/TEST.DBF", "test1", "TEST1"},
    {"jdbfdriver/TEST.MDX", "jdbfdriver/TEST.DBF", "test2", "TEST2"},
    {"dbdemos/holdings.mdx", "dbdemos/holdings.dbf", "symbol", "SYMBOL"},
    {"dbdemos/holdings.mdx", "dbdemos/holdings.dbf", "acct_nbr", "ACCT_NBR"},
    {"dbdemos/industry.mdx", "dbdemos/industry.dbf", "ind_code", "IND_CODE"},
    {"dbdemos/master.mdx", "dbdemos/master.dbf", "symbol", "SYMBOL"},
    {"dbdemos/master.mdx", "dbdemos/master.dbf", "growthasc", "PROJ_GRTH"},
    {"dbdemos/master.mdx", "dbdemos/master.dbf", "growthdesc", "PROJ_GRTH"},
    {"tdbf/tdbf_demo.mdx", "tdbf/TDBF_DEMO.DBF", "id", "ID"},
    {"tdbf/disco.mdx", "tdbf/disco.DBF", "author", "AUTHOR"},
    {"xbase64/PHONES.MDX", "xbase64/PHONES.DBF", "nummer", "TELEFOONNR"},
    {"xbase64/PHONES.MDX", "xbase64/PHONES.DBF", "seen", "SEEN"},
};

class SampleTagTest : public ::testing::TestWithParam<SampleTag> {};

// The key our encoders make from a record's field, for the tag's type.
std::string KeyOfField(char type, const std::string& value, int key_length) {
  // Sized for the numeric key, the longer of the two encoded kinds; a date key fills only the
  // front of it. The strings are built with a length because encoded keys can hold zero bytes.
  char key[xbase::kNumericKeyLength];
  if (type == 'D') {
    xbase::EncodeDateKey(value.c_str(), key);
    return std::string(key, xbase::kDateKeyLength);
  }
  if (type == 'N') {
    xbase::EncodeNumericKey(value.c_str(), key);
    return std::string(key, xbase::kNumericKeyLength);
  }
  // Other types use the field's text, cut or filled with blanks to the key length.
  return mdxtest::PadKey(value, key_length);
}

TEST_P(SampleTagTest, WalkMatchesIndexDumpAndTheTable) {
  const SampleTag& sample = GetParam();
  VALKR_SKIP_WITHOUT_SHARED(std::string("fixtures/mdx/") + sample.index);
  std::string index_path = mdxtest::SharedPath(std::string("fixtures/mdx/") + sample.index);
  xbase::MdxFile index;
  ASSERT_EQ(index.Open(index_path, false, true), xbase::kOk);
  xbase::MdxTag* tag = index.FindTag(sample.tag);
  ASSERT_NE(tag, nullptr);
  const xbase::MdxTagDesc& desc = tag->desc();

  Entries walked = mdxtest::Walk(tag);
  Entries dumped = mdxtest::IndexDump(index_path, desc.name, desc.key_length);
  ASSERT_FALSE(walked.empty());
  EXPECT_EQ(walked, dumped);
  EXPECT_EQ(tag->KeyCount(), walked.size());

  // Each key is the key of its record's field, and our comparison agrees
  // with the order the producer wrote.
  std::vector<std::string> column = mdxtest::DbfColumn(
      mdxtest::SharedPath(std::string("fixtures/mdx/") + sample.table), sample.field);
  for (std::size_t i = 0; i < walked.size(); ++i) {
    std::uint32_t record = walked[i].second;
    ASSERT_TRUE(record >= 1 && record <= column.size()) << record;
    std::string expected = KeyOfField(desc.key_type, column[record - 1], desc.key_length);
    EXPECT_EQ(
        xbase::CompareKeys(desc.key_type, walked[i].first.data(), expected.data(), desc.key_length),
        0)
        << "record " << record << " field '" << column[record - 1] << "'";
    if (i == 0) continue;
    int order = xbase::CompareKeys(desc.key_type, walked[i - 1].first.data(),
                                   walked[i].first.data(), desc.key_length);
    if (desc.descending) order = -order;
    EXPECT_TRUE(order < 0 || (order == 0 && walked[i - 1].second < walked[i].second))
        << "entry " << i << " record " << record;
  }
}

// A case shows as its index and tag in the test output.
void PrintTo(const SampleTag& s, std::ostream* os) { *os << s.index << " " << s.tag; }

INSTANTIATE_TEST_SUITE_P(Samples, SampleTagTest, ::testing::ValuesIn(kSampleTags),
                         [](const ::testing::TestParamInfo<SampleTag>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // folder and the extension are cut off: "jdbfdriver/TEST.MDX" with tag
                           // test1 becomes "TEST_test1". The names must also stay unique, so a new
                           // sample whose file name and tag repeat an earlier pair would clash.
                           std::string name = info.param.index;
                           name = name.substr(name.find('/') + 1);
                           name = name.substr(0, name.find('.')) + "_" + info.param.tag;
                           return name;
                         });

}  // namespace

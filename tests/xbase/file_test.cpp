// Pieces of memory written as one: more pieces than one system call takes,
// empty ones among them, and a fault that strikes the write they stand for.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "table_util.h"
#include "xbase/file.h"

namespace {

TEST(WritePieces, LandJoinedAtTheOffsetAndFailAsTheOneWriteTheyStandFor) {
  tableutil::ScratchDir dir;
  const std::string path = dir.File("PIECES.BIN");
  std::string source;
  for (int i = 0; i < 40000; ++i) source.push_back(static_cast<char>('A' + i % 26));
  // 3,000 pieces of 0 to 12 bytes, in order, so that the system call is
  // given them in several turns.
  std::vector<xbase::File::Piece> pieces;
  std::size_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t size = static_cast<std::size_t>(i % 13);
    pieces.push_back({source.data() + at, size});
    at += size;
  }
  const std::string joined = source.substr(0, at);

  xbase::File file;
  ASSERT_EQ(file.Create(path), 0);
  ASSERT_EQ(file.WriteAt(0, "head", 4), 0);
  ASSERT_EQ(file.WritePiecesAt(4, pieces.data(), pieces.size()), 0);
  file.Close();
  EXPECT_EQ(tableutil::ReadFile(path), "head" + joined);

  ASSERT_EQ(file.Create(path), 0);
  xbase::ArmFaults({xbase::FaultPlan::kShortWrite, 1, false});
  EXPECT_EQ(file.WritePiecesAt(0, pieces.data(), pieces.size()), EIO);
  EXPECT_TRUE(xbase::FaultTriggered());
  xbase::DisarmFaults();
  file.Close();
  EXPECT_EQ(tableutil::ReadFile(path), joined.substr(0, joined.size() / 2));
}

}  // namespace

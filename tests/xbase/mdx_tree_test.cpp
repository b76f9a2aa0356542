// The memory of a tree's nodes.
#include "xbase/mdx_tree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr std::size_t kPiece = 1200;  // about one node of a tag of 16-byte keys

// Fills every piece, so that a piece handed out twice or not writable shows.
bool FillAndCheck(xbase::mdx::NodeArena* arena, std::size_t pieces, unsigned char mark) {
  std::vector<unsigned char*> taken;
  for (std::size_t i = 0; i < pieces; ++i) {
    auto* piece = static_cast<unsigned char*>(arena->Allocate(kPiece));
    std::memset(piece, mark + static_cast<unsigned char>(i), kPiece);
    taken.push_back(piece);
  }
  for (std::size_t i = 0; i < pieces; ++i) {
    const unsigned char want = mark + static_cast<unsigned char>(i);
    for (std::size_t at = 0; at < kPiece; at += 97) {
      if (taken[i][at] != want) return false;
    }
  }
  return true;
}

// A large tree takes several chunks: no piece is given twice, also after a
// Clear.
TEST(NodeArena, EveryPieceIsGivenOnceAlsoAfterAClear) {
  xbase::mdx::NodeArena arena;
  for (int round = 0; round < 3; ++round) {
    // 12,000 pieces of 1,200 bytes: past 2 MB, several chunks of the
    // largest size.
    ASSERT_TRUE(FillAndCheck(&arena, 12000, static_cast<unsigned char>(round)));
    arena.Allocate(1536 * 1024);  // a chunk of its own
    arena.Clear();
  }
}

int Sign(int order) { return (order > 0) - (order < 0); }

// Keys are compared a word at a time, the last word overlapping the one
// before: for every length and every position of the first differing byte
// (a high byte too, which a signed compare would put first) the order is
// memcmp's.
TEST(CompareBytes, GivesMemcmpsOrderForEveryLengthAndPlaceOfTheDifference) {
  for (std::size_t length = 0; length <= 24; ++length) {
    char a[24];
    char b[24];
    for (std::size_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<char>('0' + i % 10);
    EXPECT_EQ(xbase::mdx::CompareBytes(a, b, length), 0) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char other :
           {static_cast<unsigned char>('!'), static_cast<unsigned char>(0x89)}) {
        std::memcpy(b, a, sizeof a);
        b[at] = static_cast<char>(other);
        if (at + 1 < length)
          b[at + 1] = a[at + 1] == '9' ? '0' : '9';  // a later byte that says otherwise
        EXPECT_EQ(xbase::mdx::CompareBytes(a, b, length), Sign(std::memcmp(a, b, length)))
            << length << " " << at;
        EXPECT_EQ(xbase::mdx::CompareBytes(b, a, length), Sign(std::memcmp(b, a, length)))
            << length << " " << at;
      }
    }
  }
}

}  // namespace

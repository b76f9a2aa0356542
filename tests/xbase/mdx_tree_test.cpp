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

}  // namespace

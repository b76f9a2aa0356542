// The B-tree of one tag, held in memory node by node.  Every node keeps
// beside its block contents the record number of the highest entry below
// each child, so that equal keys spread over several children are found by
// (key, record) without reading them.
#ifndef VALKR_XBASE_MDX_TREE_H_
#define VALKR_XBASE_MDX_TREE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "xbase/mdx_format.h"

namespace xbase::mdx {

constexpr std::size_t kCacheLineBytes = 64;

// Eight bytes as a number whose order is the bytes' order: the first byte
// decides first.
inline std::uint64_t OrderedWord(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The order of two byte strings of length bytes, as memcmp gives it, but
// eight bytes at a time and without a call: a search spends its time
// comparing keys.  The last word is read ending at the last byte, over
// bytes already found equal, so that a telephone number sought ("49-123-
// 0000017", 14 bytes) near keys that share its first eight bytes takes a
// second word, not six bytes one by one.
inline int CompareBytes(const char* a, const char* b, std::size_t length) {
  if (length < 8) {
    for (; length > 0; ++a, ++b, --length) {
      if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    }
    return 0;
  }
  for (; length > 8; a += 8, b += 8, length -= 8) {
    const std::uint64_t x = OrderedWord(a);
    const std::uint64_t y = OrderedWord(b);
    if (x != y) return x < y ? -1 : 1;
  }
  const std::uint64_t x = OrderedWord(a + length - 8);
  const std::uint64_t y = OrderedWord(b + length - 8);
  return static_cast<int>(x > y) - static_cast<int>(x < y);
}

// What the nodes of one tag have room for.
struct NodeShape {
  int key_length = 0;
  int key_record_length = 0;  // of the blocks, for writing a node
  int max_keys = 0;           // per block; a node has room for one more
  bool operator==(const NodeShape&) const = default;
};

// One node: this header, and right behind it in the same piece of memory
// its keys, numbers and high records.  A search of a node that is out of
// the cache then waits for one place in memory, not for the header and
// then for each array it points to.
struct TreeNode {
  std::uint32_t page = 0;
  bool dirty = true;
  int key_length = 0;  // of the tag the node belongs to, for writing it
  int key_record_length = 0;
  int max_keys = 0;
  Node node;                              // count, leaf, and the arrays
  std::uint32_t* high_records = nullptr;  // interior: per key, the record of that highest entry

  NodeShape shape() const { return {key_length, key_record_length, max_keys}; }
};

// The bytes from the start of a node (of a store's own making, in one
// piece) that a search of it may read: the header, the keys, the numbers.
// At most 2 KB: a search of a larger node reads only a few of its lines,
// and asking for more at once would only hold up the ones it needs.
std::size_t SearchedBytes(const NodeShape& shape);

// Memory for nodes, handed out in pieces and given back all at once: a
// block stays in the tree's file (and its node in memory) until the file
// is closed.  Chunks grow with the arena, from 64 KB to 2 MB.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { Clear(); }
  void* Allocate(std::size_t bytes);  // aligned to a cache line
  void Clear();

 private:
  struct Chunk {
    unsigned char* memory;
    std::size_t bytes;
  };
  std::vector<Chunk> chunks_;
  std::size_t used_ = 0;   // of the last chunk
  std::size_t total_ = 0;  // of all chunks
};

// The blocks of one file that hold tree nodes, by page.  Pages are never
// given back: an emptied node leaves the tree but keeps its block.
class NodeStore {
 public:
  void Reset(int block_pages, std::uint32_t pages_in_file);
  TreeNode* Get(std::uint32_t page) const {
    std::size_t index = BlockIndex(page);
    return index < nodes_.size() ? nodes_[index] : nullptr;
  }
  // An empty leaf in a new block at the end of the file.
  TreeNode* Allocate(const NodeShape& shape = {});
  // An empty leaf for an existing block; it keeps its memory when it has
  // room of that shape already.
  TreeNode* Adopt(std::uint32_t page, const NodeShape& shape = {});
  // Empties a node and gives it room of another shape.
  void Reshape(TreeNode* node, const NodeShape& shape);
  std::uint32_t AllocatePage();  // a bare block (a tag header)
  std::uint32_t pages_in_file() const { return pages_in_file_; }
  int block_pages() const { return block_pages_; }
  // Every dirty node, by ascending page.
  std::vector<TreeNode*> DirtyNodes() const;
  // Every node is written at the next flush, as into a new file.
  void MarkAllDirty();

 private:
  // Blocks of 2, 4, 8 ... pages (what dBASE writes) take a shift instead of
  // a division at every node a search visits.
  std::size_t BlockIndex(std::uint32_t page) const {
    return block_shift_ >= 0 ? page >> block_shift_
                             : page / static_cast<std::uint32_t>(block_pages_);
  }

  int block_pages_ = kBlockPages;
  int block_shift_ = std::countr_zero(static_cast<unsigned>(kBlockPages));  // -1: no power of 2
  std::uint32_t pages_in_file_ = kFirstBlockPage;
  NodeArena arena_;
  std::vector<TreeNode*> nodes_;  // index page / block_pages; the nodes live in arena_
};

// An entry position: the path from the root, (page, index) per level.
using TreePath = std::vector<std::pair<std::uint32_t, int>>;

// How an entry stands to what is sought, in two steps: most entries are
// placed by their key alone, and a search reads an entry's record number
// (another array, another cache line) only for an equal key.
class EntryProbe {
 public:
  virtual ~EntryProbe() = default;
  // < 0: the entry comes before the target; > 0: at or after it; 0: its
  // key alone does not tell, RecordBefore does.
  virtual int CompareKey(const char* key) const = 0;
  // For an entry CompareKey left open: true when it comes before the target.
  virtual bool RecordBefore(std::uint32_t record) const = 0;
};

class Tree {
 public:
  Tree(NodeStore* store, char key_type, int key_length, int key_record_length, int max_keys,
       bool descending);

  const NodeShape& shape() const { return shape_; }
  std::uint32_t root() const { return root_; }
  void set_root(std::uint32_t root) {
    root_ = root;
    insert_hint_.valid = false;
  }
  int key_length() const { return shape_.key_length; }
  std::size_t key_count() const { return key_count_; }
  void set_key_count(std::size_t count) { key_count_ = count; }
  std::size_t node_count() const { return node_count_; }
  void set_node_count(std::size_t count) { node_count_ = count; }

  // Order of two entries in this tree.
  int CompareEntries(const char* a, std::uint32_t ra, const char* b, std::uint32_t rb) const;
  int CompareKeys(const char* a, const char* b) const {
    int order = key_type_ == 'C' ? CompareBytes(a, b, static_cast<std::size_t>(shape_.key_length))
                                 : CompareValueKeys(a, b);
    return descending_ ? -order : order;
  }

  // The path to the first entry the probe does not put before the target;
  // false when no entry is there.
  template <class Probe>
  bool LowerBound(const Probe& probe, TreePath* path) const {
    Descend(probe, path);
    return Settle(path);
  }
  // LowerBound of the first entry whose key does not begin below the
  // prefix (byte order, reversed in a descending tag: character keys), or
  // whose key is not below key.  When no entry the descent compared began
  // with the bytes sought, an insert of a key that begins with them, next
  // and before any other change, starts from this descent instead of
  // making its own: the merge seeks every key before it adds it.
  bool SeekPrefix(const char* prefix, std::size_t length, TreePath* path);
  bool SeekKey(const char* key, TreePath* path);
  bool First(TreePath* path) const;
  // Moves to the next entry; false at the end.
  bool Step(TreePath* path) const;
  // The record numbers of up to max entries after the path's, in tree
  // order, read a leaf at a time; the path is left on the last of them.
  // Fewer than max at the end of the tree.
  std::size_t StepRecords(TreePath* path, std::uint32_t* records, std::size_t max) const;
  // The entry a path stands on.
  const char* KeyAt(const TreePath& path) const;
  std::uint32_t RecordAt(const TreePath& path) const;

  // false when the entry is already there.
  bool Insert(const char* key, std::uint32_t record);
  // false when the entry is not there.
  bool Remove(const char* key, std::uint32_t record);
  // Replaces the whole tree with sorted entries, reusing the given pages first.
  void BuildSorted(const char* keys, const std::uint32_t* records,
                   const std::vector<std::size_t>& order, std::vector<std::uint32_t> reuse);
  // Every page of the tree (for reuse by a rebuild).
  std::vector<std::uint32_t> Pages() const;
  // Makes an empty node one of this tree's: room of its shape, its key
  // sizes for writing it.
  void Own(TreeNode* node) const;

 private:
  int Count(const TreeNode* node) const { return node->node.count; }
  const char* Key(const TreeNode* node, int index) const {
    return node->node.keys + static_cast<std::size_t>(index) * shape_.key_length;
  }
  char* Key(TreeNode* node, int index) const {
    return node->node.keys + static_cast<std::size_t>(index) * shape_.key_length;
  }
  std::uint32_t HighRecord(const TreeNode* node, int index) const {
    return node->node.leaf ? node->node.numbers[index] : node->high_records[index];
  }
  // The path from the root to a leaf, in each node at the first entry the
  // probe does not put before the target.  In a large tree most nodes it
  // visits are out of the cache: every child is asked for whole as soon as
  // its page is known, so that the lines its search reads come in together
  // rather than one after another as the binary search touches them.
  template <class Probe>
  void Descend(const Probe& probe, TreePath* path) const {
    path->clear();
    std::uint32_t page = root_;
    const TreeNode* node = store_->Get(page);
    for (;;) {
      int index = LowerBoundIn(node, probe);
      path->emplace_back(page, index);
      if (node->node.leaf) return;
      page = node->node.numbers[index];
      node = store_->Get(page);
      Prefetch(node);
    }
  }
  void Prefetch(const TreeNode* node) const {
    const char* bytes = reinterpret_cast<const char*>(node);
    for (std::size_t at = 0; at < searched_bytes_; at += kCacheLineBytes) {
      __builtin_prefetch(bytes + at);
    }
  }
  // The probes are final classes: a search of a node calls them directly.
  template <class Probe>
  int LowerBoundIn(const TreeNode* node, const Probe& probe) const {
    int low = 0;
    int high = Count(node);
    while (low < high) {
      int middle = low + (high - low) / 2;
      int order = probe.CompareKey(Key(node, middle));
      if (order < 0 || (order == 0 && probe.RecordBefore(HighRecord(node, middle)))) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }
  int CompareValueKeys(const char* a, const char* b) const;  // date and numeric keys
  bool Settle(TreePath* path) const;
  void PathTo(const char* key, std::uint32_t record, TreePath* path) const;
  void KeepInsertHint(const char* sought, std::size_t length, bool met, const TreePath& path);
  bool TakeInsertHint(const char* key, TreePath* path);
  void RaiseHigh(const TreePath& path, int level, const char* key, std::uint32_t record);
  void SplitUpward(const TreePath& path, int level, bool at_end);
  void RemoveChild(const TreePath& path, int level);
  void CollapseRoot();
  TreeNode* NewNode(std::vector<std::uint32_t>* reuse);

  NodeStore* store_;
  char key_type_;
  NodeShape shape_;
  std::size_t searched_bytes_;  // of a node, from its start: see SearchedBytes
  bool descending_;
  std::uint32_t root_ = 0;
  std::size_t key_count_ = 0;
  std::size_t node_count_ = 0;
  TreePath edit_path_;  // of every insert and removal, kept to spare an allocation each
  // The descent of the last seek, while the tree has not changed since and
  // no entry that begins with the bytes sought was met on the way.
  struct InsertHint {
    bool valid = false;
    std::string sought;
    TreePath path;
  };
  InsertHint insert_hint_;
};

// Entries whose first length bytes are below the prefix (in tag order)
// come first.  It notes whether any entry it was asked about begins with
// the prefix.
class PrefixProbe final : public EntryProbe {
 public:
  PrefixProbe(const char* prefix, std::size_t length, bool descending, bool* met)
      : prefix_(prefix), length_(length), descending_(descending), met_(met) {}
  int CompareKey(const char* key) const override {
    int order = CompareBytes(key, prefix_, length_);
    if (order == 0) *met_ = true;
    if (descending_) order = -order;
    return order < 0 ? -1 : 1;
  }
  bool RecordBefore(std::uint32_t) const override { return false; }

 private:
  const char* prefix_;
  std::size_t length_;
  bool descending_;
  bool* met_;
};

// Entries with a key below the given one come first.  It notes whether any
// entry it was asked about holds that key.
class KeyProbe final : public EntryProbe {
 public:
  KeyProbe(const Tree* tree, const char* key, bool* met) : tree_(tree), key_(key), met_(met) {}
  int CompareKey(const char* key) const override {
    int order = tree_->CompareKeys(key, key_);
    if (order == 0) *met_ = true;
    return order < 0 ? -1 : 1;
  }
  bool RecordBefore(std::uint32_t) const override { return false; }

 private:
  const Tree* tree_;
  const char* key_;
  bool* met_;
};

// Finds (key, record) itself: entries before it compare below zero.
class EntryAtProbe final : public EntryProbe {
 public:
  EntryAtProbe(const Tree* tree, const char* key, std::uint32_t record)
      : tree_(tree), key_(key), record_(record) {}
  int CompareKey(const char* key) const override { return tree_->CompareKeys(key, key_); }
  bool RecordBefore(std::uint32_t record) const override { return record < record_; }

 private:
  const Tree* tree_;
  const char* key_;
  std::uint32_t record_;
};

}  // namespace xbase::mdx

#endif  // VALKR_XBASE_MDX_TREE_H_

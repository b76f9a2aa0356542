#include "xbase/mdx_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/memory.h"
#include "xbase/mdx_keys.h"

#if defined(__SANITIZE_ADDRESS__)
#define VALKR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALKR_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VALKR_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace xbase::mdx {

namespace {

// Under AddressSanitizer every piece of an arena is followed by poisoned
// bytes, so that a node written past its room is caught as it would be on
// the heap.
#ifdef VALKR_ADDRESS_SANITIZER
constexpr std::size_t kRedZoneBytes = kCacheLineBytes;
void Poison(void* at, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
void Unpoison(void* at, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }
#else
constexpr std::size_t kRedZoneBytes = 0;
void Poison(void*, std::size_t) {}
void Unpoison(void*, std::size_t) {}
#endif

// The first chunk of an arena is small (most indexes are small); later ones
// grow with the arena up to this size.
constexpr std::size_t kFirstChunkBytes = 64 * 1024;
constexpr std::size_t kLargestChunkBytes = 2 * 1024 * 1024;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Where a node's arrays lie from the start of its memory: the keys first,
// which a search reads right after the header, then the numbers and the
// high records.  Each has room for one entry over the maximum, which a
// split takes away at once.
struct NodeLayout {
  std::size_t keys;
  std::size_t numbers;
  std::size_t high_records;
  std::size_t bytes;
};

NodeLayout LayoutOf(const NodeShape& shape, std::size_t header_bytes) {
  const std::size_t room = static_cast<std::size_t>(shape.max_keys) + 1;
  NodeLayout layout;
  layout.keys = header_bytes;
  layout.numbers = RoundUp(header_bytes + room * static_cast<std::size_t>(shape.key_length),
                           alignof(std::uint32_t));
  layout.high_records = layout.numbers + (room + 1) * sizeof(std::uint32_t);
  layout.bytes = layout.high_records + room * sizeof(std::uint32_t);
  return layout;
}

// Points an empty node at its arrays, which start at memory.
void PlaceArrays(TreeNode* node, const NodeShape& shape, unsigned char* memory,
                 const NodeLayout& layout) {
  node->key_length = shape.key_length;
  node->key_record_length = shape.key_record_length;
  node->max_keys = shape.max_keys;
  node->node.count = 0;
  node->node.leaf = true;
  node->node.keys = reinterpret_cast<char*>(memory + layout.keys);
  node->node.numbers = reinterpret_cast<std::uint32_t*>(memory + layout.numbers);
  node->high_records = reinterpret_cast<std::uint32_t*>(memory + layout.high_records);
}

// Room is made at index of an array of count items (one is free behind
// them) by moving the items from index on one place up.
template <class T>
void OpenGap(T* items, int count, int index, std::size_t item_size = 1) {
  std::memmove(items + (index + 1) * item_size, items + index * item_size,
               (count - index) * item_size * sizeof(T));
}

template <class T>
void CloseGap(T* items, int count, int index, std::size_t item_size = 1) {
  std::memmove(items + index * item_size, items + (index + 1) * item_size,
               (count - index - 1) * item_size * sizeof(T));
}

// A node of the store's own making: its header, then its arrays.
NodeLayout LayoutOfNode(const NodeShape& shape) {
  return LayoutOf(shape, RoundUp(sizeof(TreeNode), alignof(std::uint32_t)));
}

// A chunk of memory of its own, aligned to its pages (glibc takes chunks
// this large straight from the system and gives them back when freed).  A
// chunk of the largest size lies on a huge-page boundary and asks for huge
// pages: a search of a large tree then does not miss the address
// translation cache at nearly every node as well.  Null when the system has
// no room for it.
unsigned char* TryMapChunk(std::size_t bytes) {
  const std::size_t alignment = bytes >= kLargestChunkBytes ? kLargestChunkBytes : 4096;
  return static_cast<unsigned char*>(os::AllocatePages(alignment, bytes));
}

unsigned char* MapChunk(std::size_t bytes) {
  unsigned char* chunk = TryMapChunk(bytes);
  if (chunk == nullptr) std::abort();  // out of memory ends the program, as on the heap
  return chunk;
}

}  // namespace

std::size_t SearchedBytes(const NodeShape& shape) {
  constexpr std::size_t kMostSearchedBytes = 2048;
  return std::min(LayoutOfNode(shape).high_records, kMostSearchedBytes);
}

void* NodeArena::Allocate(std::size_t bytes) {
  const std::size_t taken = RoundUp(bytes, kCacheLineBytes) + kRedZoneBytes;
  if (chunks_.empty() || used_ + taken > chunks_.back().bytes) {
    std::size_t size = std::max(std::clamp(total_, kFirstChunkBytes, kLargestChunkBytes),
                                RoundUp(taken, kFirstChunkBytes));
    chunks_.push_back({MapChunk(size), size});
    used_ = 0;
    total_ += size;
  }
  unsigned char* at = chunks_.back().memory + used_;
  used_ += taken;
  Poison(at + bytes, taken - bytes);
  return at;
}

void NodeArena::Clear() {
  for (const Chunk& chunk : chunks_) {
    Unpoison(chunk.memory, chunk.bytes);  // the pages may come back for other uses
    os::FreePages(chunk.memory);
  }
  chunks_.clear();
  used_ = 0;
  total_ = 0;
}

void NodeStore::Reset(int block_pages, std::uint32_t pages_in_file) {
  block_pages_ = block_pages;
  const auto unsigned_pages = static_cast<unsigned>(block_pages);
  block_shift_ = std::has_single_bit(unsigned_pages) ? std::countr_zero(unsigned_pages) : -1;
  pages_in_file_ = pages_in_file;
  nodes_.clear();
  arena_.Clear();
  nodes_.resize(pages_in_file / static_cast<std::uint32_t>(block_pages) + 1, nullptr);
}

TreeNode* NodeStore::Adopt(std::uint32_t page, const NodeShape& shape) {
  std::size_t index = BlockIndex(page);
  if (index >= nodes_.size()) nodes_.resize(index + 1, nullptr);
  TreeNode*& node = nodes_[index];
  if (node == nullptr || node->shape() != shape) {
    // The header and the arrays in one piece; a node of another shape that
    // was here stays in the arena unused.
    NodeLayout layout = LayoutOfNode(shape);
    auto* memory = static_cast<unsigned char*>(arena_.Allocate(layout.bytes));
    node = new (memory) TreeNode;
    PlaceArrays(node, shape, memory, layout);
  }
  node->page = page;
  node->dirty = false;
  node->node.count = 0;
  node->node.leaf = true;
  return node;
}

void NodeStore::Reshape(TreeNode* node, const NodeShape& shape) {
  NodeLayout layout = LayoutOf(shape, 0);
  PlaceArrays(node, shape, static_cast<unsigned char*>(arena_.Allocate(layout.bytes)), layout);
}

std::uint32_t NodeStore::AllocatePage() {
  std::uint32_t page = pages_in_file_;
  pages_in_file_ += static_cast<std::uint32_t>(block_pages_);
  return page;
}

TreeNode* NodeStore::Allocate(const NodeShape& shape) {
  TreeNode* node = Adopt(AllocatePage(), shape);
  node->dirty = true;
  return node;
}

void NodeStore::MarkAllDirty() {
  for (TreeNode* node : nodes_) {
    if (node != nullptr) node->dirty = true;
  }
}

std::vector<TreeNode*> NodeStore::DirtyNodes() const {
  std::vector<TreeNode*> dirty;
  for (TreeNode* node : nodes_) {
    if (node != nullptr && node->dirty) dirty.push_back(node);
  }
  return dirty;
}

Tree::Tree(NodeStore* store, char key_type, int key_length, int key_record_length, int max_keys,
           bool descending)
    : store_(store),
      key_type_(key_type),
      shape_{key_length, key_record_length, max_keys},
      searched_bytes_(SearchedBytes(shape_)),
      descending_(descending) {}

int Tree::CompareValueKeys(const char* a, const char* b) const {
  return xbase::CompareKeys(key_type_, a, b, shape_.key_length);
}

int Tree::CompareEntries(const char* a, std::uint32_t ra, const char* b, std::uint32_t rb) const {
  int order = CompareKeys(a, b);
  if (order != 0) return order;
  if (ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

// Walks down from where the path ends until it stands on an entry, moving
// right past the end of a node; false when there is no entry further on.
bool Tree::Settle(TreePath* path) const {
  while (!path->empty()) {
    auto [page, index] = path->back();
    const TreeNode* node = store_->Get(page);
    int count = Count(node);
    if (node->node.leaf) {
      if (index < count) return true;
    } else if (index <= count) {
      path->emplace_back(node->node.numbers[index], 0);
      continue;
    }
    path->pop_back();
    if (!path->empty()) ++path->back().second;
  }
  return false;
}

void Tree::PathTo(const char* key, std::uint32_t record, TreePath* path) const {
  Descend(EntryAtProbe(this, key, record), path);
}

bool Tree::SeekPrefix(const char* prefix, std::size_t length, TreePath* path) {
  bool met = false;
  Descend(PrefixProbe(prefix, length, descending_, &met), path);
  KeepInsertHint(prefix, length, met, *path);
  return Settle(path);
}

bool Tree::SeekKey(const char* key, TreePath* path) {
  bool met = false;
  Descend(KeyProbe(this, key, &met), path);
  KeepInsertHint(key, static_cast<std::size_t>(shape_.key_length), met, *path);
  return Settle(path);
}

// Where no entry a descent compared began with the bytes sought, a search
// for any key that begins with them, with any record number, makes the
// same choice at every step: it takes the same path.
void Tree::KeepInsertHint(const char* sought, std::size_t length, bool met, const TreePath& path) {
  insert_hint_.valid = !met;
  if (met) return;
  insert_hint_.sought.assign(sought, length);
  insert_hint_.path = path;
}

// The path of the last seek, when the key begins with the bytes it
// sought; the hint is used up either way.
bool Tree::TakeInsertHint(const char* key, TreePath* path) {
  bool usable = insert_hint_.valid &&
                std::memcmp(insert_hint_.sought.data(), key, insert_hint_.sought.size()) == 0;
  insert_hint_.valid = false;
  if (usable) path->swap(insert_hint_.path);
  return usable;
}

bool Tree::First(TreePath* path) const {
  path->assign(1, {root_, 0});
  return Settle(path);
}

bool Tree::Step(TreePath* path) const {
  if (path->empty()) return false;
  ++path->back().second;
  return Settle(path);
}

std::size_t Tree::StepRecords(TreePath* path, std::uint32_t* records, std::size_t max) const {
  std::size_t got = 0;
  while (got < max && Step(path)) {
    const TreeNode* node = store_->Get(path->back().first);
    const int count = Count(node);
    int index = path->back().second;
    while (index < count && got < max) records[got++] = node->node.numbers[index++];
    path->back().second = index - 1;
  }
  return got;
}

const char* Tree::KeyAt(const TreePath& path) const {
  return Key(store_->Get(path.back().first), path.back().second);
}

std::uint32_t Tree::RecordAt(const TreePath& path) const {
  return store_->Get(path.back().first)->node.numbers[path.back().second];
}

// The node at level has a new highest entry: the key above it changes up to
// the first level where it is not the last child.
void Tree::RaiseHigh(const TreePath& path, int level, const char* key, std::uint32_t record) {
  for (int up = level - 1; up >= 0; --up) {
    TreeNode* parent = store_->Get(path[up].first);
    int child = path[up].second;
    if (child < Count(parent)) {
      std::memcpy(Key(parent, child), key, static_cast<std::size_t>(shape_.key_length));
      parent->high_records[child] = record;
      parent->dirty = true;
      return;
    }
  }
}

TreeNode* Tree::NewNode(std::vector<std::uint32_t>* reuse) {
  TreeNode* node;
  if (reuse != nullptr && !reuse->empty()) {
    node = store_->Adopt(reuse->back(), shape_);
    reuse->pop_back();
  } else {
    node = store_->Allocate(shape_);
  }
  node->dirty = true;
  ++node_count_;
  return node;
}

// Splits every overfull node from level upwards, in halves; the left half
// keeps the block, the right half gets a new one at the end of the file.
// Entries added after the last one (keys that only grow) leave the left
// node full instead, so such a tree fills its blocks.
void Tree::SplitUpward(const TreePath& path, int level, bool at_end) {
  const std::size_t length = static_cast<std::size_t>(shape_.key_length);
  for (int at = level; at >= 0; --at) {
    TreeNode* left = store_->Get(path[at].first);
    int count = Count(left);
    if (count <= shape_.max_keys) return;
    int keep = at_end ? count - 1 : count / 2;
    TreeNode* right = NewNode(nullptr);
    Node& from = left->node;
    Node& to = right->node;
    to.leaf = from.leaf;
    to.count = count - keep;
    std::memcpy(to.keys, Key(left, keep), static_cast<std::size_t>(count - keep) * length);
    // The separator stays readable in the left node's memory after its
    // count drops below it: nothing writes there until it has moved up.
    const char* separator = Key(left, keep - 1);
    std::uint32_t separator_record;
    if (from.leaf) {
      std::copy(from.numbers + keep, from.numbers + count, to.numbers);
      separator_record = from.numbers[keep - 1];
      from.count = keep;
    } else {
      // The key of the left half's last child moves up; the left half keeps
      // keep children and keep - 1 keys.
      std::copy(left->high_records + keep, left->high_records + count, right->high_records);
      std::copy(from.numbers + keep, from.numbers + count + 1, to.numbers);
      separator_record = left->high_records[keep - 1];
      from.count = keep - 1;
    }
    left->dirty = true;
    if (at == 0) {
      TreeNode* root = NewNode(nullptr);
      root->node.leaf = false;
      root->node.count = 1;
      std::memcpy(root->node.keys, separator, length);
      root->high_records[0] = separator_record;
      root->node.numbers[0] = left->page;
      root->node.numbers[1] = right->page;
      root_ = root->page;
      return;
    }
    // The parent's child at path[at - 1] is the left half; the right half
    // goes after it, with the separator as the key between them.
    TreeNode* parent = store_->Get(path[at - 1].first);
    int child = path[at - 1].second;
    int parent_count = Count(parent);
    OpenGap(parent->node.keys, parent_count, child, length);
    std::memcpy(Key(parent, child), separator, length);
    OpenGap(parent->high_records, parent_count, child);
    parent->high_records[child] = separator_record;
    OpenGap(parent->node.numbers, parent_count + 1, child + 1);
    parent->node.numbers[child + 1] = right->page;
    ++parent->node.count;
    parent->dirty = true;
  }
}

void Tree::Own(TreeNode* node) const {
  if (node->shape() != shape_) store_->Reshape(node, shape_);
}

bool Tree::Insert(const char* key, std::uint32_t record) {
  TreePath& path = edit_path_;
  if (!TakeInsertHint(key, &path)) PathTo(key, record, &path);
  int level = static_cast<int>(path.size()) - 1;
  TreeNode* leaf = store_->Get(path.back().first);
  int index = path.back().second;
  int count = Count(leaf);
  if (index < count &&
      CompareEntries(Key(leaf, index), leaf->node.numbers[index], key, record) == 0) {
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(shape_.key_length);
  OpenGap(leaf->node.keys, count, index, length);
  std::memcpy(Key(leaf, index), key, length);
  OpenGap(leaf->node.numbers, count, index);
  leaf->node.numbers[index] = record;
  ++leaf->node.count;
  leaf->dirty = true;
  ++key_count_;
  bool at_end = index == count;
  for (int up = 0; up < level && at_end; ++up) {
    at_end = path[up].second == Count(store_->Get(path[up].first));
  }
  if (index == count) RaiseHigh(path, level, key, record);
  if (count + 1 > shape_.max_keys) SplitUpward(path, level, at_end);
  return true;
}

// Takes child path[level].second out of the interior node at level; a node
// left without children leaves its own parent in turn.
void Tree::RemoveChild(const TreePath& path, int level) {
  const std::size_t length = static_cast<std::size_t>(shape_.key_length);
  TreeNode* parent = store_->Get(path[level].first);
  int child = path[level].second;
  int count = Count(parent);
  Node& node = parent->node;
  parent->dirty = true;
  if (child < count) {
    CloseGap(node.keys, count, child, length);
    CloseGap(parent->high_records, count, child);
    CloseGap(node.numbers, count + 1, child);
    --node.count;
    return;
  }
  if (count == 0) {
    if (level == 0) {
      node.leaf = true;  // the whole tree is empty: the root becomes an empty leaf
      return;
    }
    --node_count_;
    RemoveChild(path, level - 1);
    return;
  }
  // The last child goes: the one before it takes its place, and its key,
  // now the highest below this node, goes up (from where it stays readable
  // in this node's memory).
  --node.count;
  RaiseHigh(path, level, Key(parent, count - 1), parent->high_records[count - 1]);
}

void Tree::CollapseRoot() {
  for (;;) {
    TreeNode* root = store_->Get(root_);
    if (root->node.leaf || Count(root) > 0) return;
    root_ = root->node.numbers[0];
    --node_count_;
  }
}

bool Tree::Remove(const char* key, std::uint32_t record) {
  insert_hint_.valid = false;
  TreePath& path = edit_path_;
  PathTo(key, record, &path);
  int level = static_cast<int>(path.size()) - 1;
  TreeNode* leaf = store_->Get(path.back().first);
  int index = path.back().second;
  int count = Count(leaf);
  if (index >= count ||
      CompareEntries(Key(leaf, index), leaf->node.numbers[index], key, record) != 0) {
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(shape_.key_length);
  CloseGap(leaf->node.keys, count, index, length);
  CloseGap(leaf->node.numbers, count, index);
  --leaf->node.count;
  leaf->dirty = true;
  --key_count_;
  if (count == 1 && level > 0) {
    --node_count_;
    RemoveChild(path, level - 1);
  } else if (index == count - 1 && count > 1) {
    RaiseHigh(path, level, Key(leaf, index - 1), leaf->node.numbers[index - 1]);
  }
  CollapseRoot();
  return true;
}

void Tree::BuildSorted(const char* keys, const std::uint32_t* records,
                       const std::vector<std::size_t>& order, std::vector<std::uint32_t> reuse) {
  insert_hint_.valid = false;
  const std::size_t length = static_cast<std::size_t>(shape_.key_length);
  std::sort(reuse.rbegin(), reuse.rend());  // the lowest pages are taken first
  node_count_ = 0;
  key_count_ = order.size();
  // One level at a time: its nodes and, per node, its highest entry.
  struct Built {
    TreeNode* node;
    const char* high_key;
    std::uint32_t high_record;
  };
  std::vector<Built> level;
  const std::size_t per_leaf = static_cast<std::size_t>(shape_.max_keys);
  for (std::size_t start = 0; start < order.size() || level.empty(); start += per_leaf) {
    TreeNode* leaf = NewNode(&reuse);
    std::size_t end = std::min(order.size(), start + per_leaf);
    leaf->node.count = static_cast<int>(end - start);
    for (std::size_t i = start; i < end; ++i) {
      std::memcpy(leaf->node.keys + (i - start) * length, keys + order[i] * length, length);
      leaf->node.numbers[i - start] = records[order[i]];
    }
    if (end > start) {
      level.push_back({leaf, keys + order[end - 1] * length, records[order[end - 1]]});
    } else {
      level.push_back({leaf, nullptr, 0});
      break;
    }
  }
  const std::size_t per_node = per_leaf + 1;
  while (level.size() > 1) {
    std::vector<Built> above;
    for (std::size_t start = 0; start < level.size(); start += per_node) {
      std::size_t end = std::min(level.size(), start + per_node);
      TreeNode* node = NewNode(&reuse);
      node->node.leaf = false;
      node->node.count = static_cast<int>(end - start - 1);
      for (std::size_t i = start; i < end; ++i) {
        node->node.numbers[i - start] = level[i].node->page;
        if (i + 1 < end) {
          std::memcpy(node->node.keys + (i - start) * length, level[i].high_key, length);
          node->high_records[i - start] = level[i].high_record;
        }
      }
      above.push_back({node, level[end - 1].high_key, level[end - 1].high_record});
    }
    level.swap(above);
  }
  root_ = level[0].node->page;
}

std::vector<std::uint32_t> Tree::Pages() const {
  std::vector<std::uint32_t> pages;
  std::vector<std::uint32_t> pending{root_};
  while (!pending.empty()) {
    std::uint32_t page = pending.back();
    pending.pop_back();
    pages.push_back(page);
    const TreeNode* node = store_->Get(page);
    if (!node->node.leaf) {
      pending.insert(pending.end(), node->node.numbers, node->node.numbers + Count(node) + 1);
    }
  }
  return pages;
}

}  // namespace xbase::mdx

#include "xbase/mdx_tree.h"

#include <algorithm>
#include <cstring>

#include "xbase/mdx_keys.h"

namespace xbase::mdx {

void NodeStore::Reset(int block_pages, std::uint32_t pages_in_file) {
  block_pages_ = block_pages;
  pages_in_file_ = pages_in_file;
  nodes_.clear();
  nodes_.resize(pages_in_file / static_cast<std::uint32_t>(block_pages) + 1);
}

TreeNode* NodeStore::Get(std::uint32_t page) const {
  std::size_t index = page / static_cast<std::uint32_t>(block_pages_);
  return index < nodes_.size() ? nodes_[index].get() : nullptr;
}

TreeNode* NodeStore::Adopt(std::uint32_t page) {
  std::size_t index = page / static_cast<std::uint32_t>(block_pages_);
  if (index >= nodes_.size()) nodes_.resize(index + 1);
  if (!nodes_[index]) nodes_[index] = std::make_unique<TreeNode>();
  TreeNode* node = nodes_[index].get();
  node->page = page;
  node->dirty = false;
  return node;
}

std::uint32_t NodeStore::AllocatePage() {
  std::uint32_t page = pages_in_file_;
  pages_in_file_ += static_cast<std::uint32_t>(block_pages_);
  return page;
}

TreeNode* NodeStore::Allocate() {
  TreeNode* node = Adopt(AllocatePage());
  node->dirty = true;
  return node;
}

std::vector<TreeNode*> NodeStore::DirtyNodes() const {
  std::vector<TreeNode*> dirty;
  for (const auto& node : nodes_) {
    if (node && node->dirty) dirty.push_back(node.get());
  }
  return dirty;
}

namespace {}  // namespace

Tree::Tree(NodeStore* store, char key_type, int key_length, int key_record_length, int max_keys,
           bool descending)
    : store_(store),
      key_type_(key_type),
      key_length_(key_length),
      key_record_length_(key_record_length),
      max_keys_(max_keys),
      descending_(descending) {}

int Tree::CompareKeys(const char* a, const char* b) const {
  int order = xbase::CompareKeys(key_type_, a, b, key_length_);
  return descending_ ? -order : order;
}

int Tree::CompareEntries(const char* a, std::uint32_t ra, const char* b, std::uint32_t rb) const {
  int order = CompareKeys(a, b);
  if (order != 0) return order;
  if (ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

int Tree::Count(const TreeNode* node) const {
  return static_cast<int>(node->node.keys.size() / static_cast<std::size_t>(key_length_));
}

const char* Tree::Key(const TreeNode* node, int index) const {
  return node->node.keys.data() + static_cast<std::size_t>(index) * key_length_;
}

std::uint32_t Tree::HighRecord(const TreeNode* node, int index) const {
  return node->node.leaf ? node->node.numbers[index] : node->high_records[index];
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

TreePath Tree::PathTo(const char* key, std::uint32_t record) const {
  EntryAtProbe probe(this, key, record);
  TreePath path;
  std::uint32_t page = root_;
  for (;;) {
    const TreeNode* node = store_->Get(page);
    int index = LowerBoundIn(node, probe);
    path.emplace_back(page, index);
    if (node->node.leaf) return path;
    page = node->node.numbers[index];
  }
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
      std::memcpy(parent->node.keys.data() + static_cast<std::size_t>(child) * key_length_, key,
                  static_cast<std::size_t>(key_length_));
      parent->high_records[child] = record;
      parent->dirty = true;
      return;
    }
  }
}

TreeNode* Tree::NewNode(std::vector<std::uint32_t>* reuse) {
  TreeNode* node;
  if (reuse != nullptr && !reuse->empty()) {
    node = store_->Adopt(reuse->back());
    reuse->pop_back();
  } else {
    node = store_->Allocate();
  }
  node->dirty = true;
  node->node = Node{};
  node->high_records.clear();
  Own(node);
  ++node_count_;
  return node;
}

// Splits every overfull node from level upwards, in halves; the left half
// keeps the block, the right half gets a new one at the end of the file.
// Entries added after the last one (keys that only grow) leave the left
// node full instead, so such a tree fills its blocks.
void Tree::SplitUpward(const TreePath& path, int level, bool at_end) {
  const std::size_t length = static_cast<std::size_t>(key_length_);
  for (int at = level; at >= 0; --at) {
    TreeNode* left = store_->Get(path[at].first);
    int count = Count(left);
    if (count <= max_keys_) return;
    int keep = at_end ? count - 1 : count / 2;
    TreeNode* right = NewNode(nullptr);
    Node& from = left->node;
    right->node.leaf = from.leaf;
    std::string separator;
    std::uint32_t separator_record;
    if (from.leaf) {
      right->node.keys.assign(from.keys, keep * length, std::string::npos);
      right->node.numbers.assign(from.numbers.begin() + keep, from.numbers.end());
      separator.assign(from.keys, (keep - 1) * length, length);
      separator_record = from.numbers[keep - 1];
      from.keys.resize(keep * length);
      from.numbers.resize(keep);
    } else {
      // The key of the left half's last child moves up; the left half keeps
      // keep children and keep - 1 keys.
      right->node.keys.assign(from.keys, keep * length, std::string::npos);
      right->high_records.assign(left->high_records.begin() + keep, left->high_records.end());
      right->node.numbers.assign(from.numbers.begin() + keep, from.numbers.end());
      separator.assign(from.keys, (keep - 1) * length, length);
      separator_record = left->high_records[keep - 1];
      from.keys.resize((keep - 1) * length);
      left->high_records.resize(keep - 1);
      from.numbers.resize(keep);
    }
    left->dirty = true;
    if (at == 0) {
      TreeNode* root = NewNode(nullptr);
      root->node.leaf = false;
      root->node.keys = separator;
      root->high_records.assign(1, separator_record);
      root->node.numbers = {left->page, right->page};
      root_ = root->page;
      return;
    }
    TreeNode* parent = store_->Get(path[at - 1].first);
    int child = path[at - 1].second;
    parent->node.keys.insert(child * length, separator);
    parent->high_records.insert(parent->high_records.begin() + child, separator_record);
    parent->node.numbers.insert(parent->node.numbers.begin() + child, left->page);
    parent->node.numbers[child + 1] = right->page;
    parent->dirty = true;
  }
}

void Tree::Own(TreeNode* node) const {
  node->key_length = key_length_;
  node->key_record_length = key_record_length_;
  // Room for one entry over the maximum, which a split takes away at once:
  // a node never grows its buffers (and never doubles them).
  node->node.keys.reserve(static_cast<std::size_t>(max_keys_ + 1) * key_length_);
  node->node.numbers.reserve(static_cast<std::size_t>(max_keys_) + 2);
}

bool Tree::Insert(const char* key, std::uint32_t record) {
  TreePath path = PathTo(key, record);
  int level = static_cast<int>(path.size()) - 1;
  TreeNode* leaf = store_->Get(path.back().first);
  int index = path.back().second;
  int count = Count(leaf);
  if (index < count &&
      CompareEntries(Key(leaf, index), leaf->node.numbers[index], key, record) == 0) {
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(key_length_);
  leaf->node.keys.insert(index * length, key, length);
  leaf->node.numbers.insert(leaf->node.numbers.begin() + index, record);
  leaf->dirty = true;
  ++key_count_;
  bool at_end = index == count;
  for (int up = 0; up < level && at_end; ++up) {
    at_end = path[up].second == Count(store_->Get(path[up].first));
  }
  if (index == count) RaiseHigh(path, level, key, record);
  if (count + 1 > max_keys_) SplitUpward(path, level, at_end);
  return true;
}

// Takes child path[level].second out of the interior node at level; a node
// left without children leaves its own parent in turn.
void Tree::RemoveChild(const TreePath& path, int level) {
  const std::size_t length = static_cast<std::size_t>(key_length_);
  TreeNode* parent = store_->Get(path[level].first);
  int child = path[level].second;
  int count = Count(parent);
  Node& node = parent->node;
  parent->dirty = true;
  if (child < count) {
    node.keys.erase(child * length, length);
    parent->high_records.erase(parent->high_records.begin() + child);
    node.numbers.erase(node.numbers.begin() + child);
    return;
  }
  if (count == 0) {
    if (level == 0) {
      node = Node{};  // the whole tree is empty: the root becomes an empty leaf
      parent->high_records.clear();
      return;
    }
    --node_count_;
    RemoveChild(path, level - 1);
    return;
  }
  // The last child goes: the one before it takes its place, and its key,
  // now the highest below this node, goes up.
  std::string high(node.keys, (count - 1) * length, length);
  std::uint32_t high_record = parent->high_records[count - 1];
  node.keys.resize((count - 1) * length);
  parent->high_records.pop_back();
  node.numbers.pop_back();
  RaiseHigh(path, level, high.data(), high_record);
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
  TreePath path = PathTo(key, record);
  int level = static_cast<int>(path.size()) - 1;
  TreeNode* leaf = store_->Get(path.back().first);
  int index = path.back().second;
  int count = Count(leaf);
  if (index >= count ||
      CompareEntries(Key(leaf, index), leaf->node.numbers[index], key, record) != 0) {
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(key_length_);
  leaf->node.keys.erase(index * length, length);
  leaf->node.numbers.erase(leaf->node.numbers.begin() + index);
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
  const std::size_t length = static_cast<std::size_t>(key_length_);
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
  const std::size_t per_leaf = static_cast<std::size_t>(max_keys_);
  for (std::size_t start = 0; start < order.size() || level.empty(); start += per_leaf) {
    TreeNode* leaf = NewNode(&reuse);
    std::size_t end = std::min(order.size(), start + per_leaf);
    leaf->node.keys.resize((end - start) * length);
    leaf->node.numbers.resize(end - start);
    for (std::size_t i = start; i < end; ++i) {
      std::memcpy(leaf->node.keys.data() + (i - start) * length, keys + order[i] * length, length);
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
      node->node.keys.resize((end - start - 1) * length);
      node->high_records.resize(end - start - 1);
      for (std::size_t i = start; i < end; ++i) {
        node->node.numbers.push_back(level[i].node->page);
        if (i + 1 < end) {
          std::memcpy(node->node.keys.data() + (i - start) * length, level[i].high_key, length);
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
      pending.insert(pending.end(), node->node.numbers.begin(), node->node.numbers.end());
    }
  }
  return pages;
}

}  // namespace xbase::mdx

// The entries that wait for a worker, in the archive's order, grouped by the directory their
// files go in. A worker takes the next entry of the first directory that no other worker is
// making files in, and only where every directory has one, the next entry of all: the files of
// one directory are made under its lock, which several workers in one directory queue for (20000
// small files in 100 directories with 8 workers: 0.15 s in one directory at a time, 0.12 s each
// in its own). Which worker decodes an entry changes nothing of what the entry becomes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

template <typename Item>
class DirectoryQueue {
 public:
  explicit DirectoryQueue(std::size_t workers) : Working(workers, KeyOf({})) {}

  // The directory part of an entry's name: up to its last separator.
  static std::string_view DirectoryOf(std::string_view name) {
    const std::size_t slash = name.find_last_of('/', name.empty() ? 0 : name.size() - 2);
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
  }

  void Push(Item* item, std::string_view directory) {
    if (Groups.empty() || Groups.back().Directory != directory) {
      Groups.push_back({std::string(directory), KeyOf(directory), {}});
    }
    Groups.back().Items.push_back(item);
    ++Count;
  }

  bool Empty() const { return Groups.empty(); }
  std::size_t Size() const { return Count; }

  // The next item for the worker (0 to workers - 1); the queue must not be empty. The worker
  // counts as making files in the item's directory until it takes the next.
  Item* Take(std::size_t worker) {
    auto group = std::find_if(Groups.begin(), Groups.end(), [&](const Group& candidate) {
      return !TakenByOther(candidate.Key, worker);
    });
    if (group == Groups.end()) group = Groups.begin();
    Item* const item = group->Items.front();
    Working[worker] = group->Key;
    group->Items.pop_front();
    --Count;
    if (group->Items.empty()) Groups.erase(group);
    return item;
  }

 private:
  // Workers compare directories by a hash of their names, under the batch's lock: two that
  // share one only keep a worker out of a directory it could have taken.
  static std::size_t KeyOf(std::string_view directory) {
    return std::hash<std::string_view>{}(directory);
  }

  struct Group {
    std::string Directory;
    std::size_t Key;  // KeyOf(Directory)
    std::deque<Item*> Items;
  };

  bool TakenByOther(std::size_t key, std::size_t worker) const {
    for (std::size_t other = 0; other < Working.size(); ++other)
      if (other != worker && Working[other] == key) return true;
    return false;
  }

  std::deque<Group> Groups;          // in the order of their first items
  std::vector<std::size_t> Working;  // the key of the directory each worker makes files in
  std::size_t Count = 0;             // items in all groups
};

}  // namespace archive

#pragma once
// The one cache of what the program read from files, for every process-wide cache of it:
// each value is kept under a key with the versions of the files it was made from (a file
// that was missing stamped as missing), and stands only for those versions, whatever store
// or path led to them. One eviction rule: the least recently used entry goes once the cache
// holds its capacity. Shared by every thread; no file is examined and no value destroyed
// with the lock held.
#include "core/file_version.hpp"
#include "core/thread_safety.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::files {

// A file as it was when read: a missing one has no version.
struct Stamp {
  std::filesystem::path path;
  std::optional<FileVersion> version;
  bool operator==(const Stamp&) const = default;
};
using Stamps = std::vector<Stamp>;

Stamp stamp_of(const std::filesystem::path& path);
// Whether every file still has the version stamped (a stat each).
bool unchanged(const Stamps& stamps);

template <class Value>
class VersionCache {
 public:
  explicit VersionCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}
  VersionCache(const VersionCache&) = delete;
  VersionCache& operator=(const VersionCache&) = delete;

  // The value kept under `key` for exactly these versions.
  std::optional<Value> find(std::string_view key, const Stamps& stamps) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto it = index_.find(std::string(key));
    if (it == index_.end() || it->second->stamps != stamps) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }

  // The value kept under `key` while every file it was made from keeps its version: the
  // files are examined with the lock let go, so that a model of many files checked by one
  // request holds up no other.
  std::optional<Value> find_unchanged(std::string_view key) EXCLUDES(mutex_) {
    Stamps stamps;
    {
      MutexLock lock(mutex_);
      auto it = index_.find(std::string(key));
      if (it == index_.end()) return std::nullopt;
      stamps = it->second->stamps;
    }
    if (unchanged(stamps)) return find(key, stamps);
    std::list<Entry> stale;
    {
      MutexLock lock(mutex_);
      auto it = index_.find(std::string(key));
      if (it != index_.end() && it->second->stamps == stamps) unlink(it, stale);
    }
    return std::nullopt;
  }

  // The value kept under `key`, taken out of the cache.
  std::optional<Value> take(std::string_view key) EXCLUDES(mutex_) {
    std::list<Entry> taken;
    {
      MutexLock lock(mutex_);
      auto it = index_.find(std::string(key));
      if (it == index_.end()) return std::nullopt;
      unlink(it, taken);
    }
    return std::move(taken.front().value);
  }

  // Keeps the value under `key` for these versions, in place of what the key held.
  void keep(std::string key, Stamps stamps, Value value) EXCLUDES(mutex_) {
    std::list<Entry> gone;
    MutexLock lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) unlink(it, gone);
    while (entries_.size() >= capacity_) unlink(index_.find(entries_.back().key), gone);
    entries_.push_front(Entry{key, std::move(stamps), std::move(value)});
    index_.emplace(std::move(key), entries_.begin());
  }

  // Drops every value; whether any was kept.
  bool forget() EXCLUDES(mutex_) {
    std::list<Entry> gone;
    MutexLock lock(mutex_);
    index_.clear();
    gone.swap(entries_);
    return !gone.empty();
  }

  std::size_t size() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    Stamps stamps;
    Value value;
  };
  using Index = std::unordered_map<std::string, typename std::list<Entry>::iterator>;

  // Moves the entry out into `out`, which the caller destroys after the lock.
  void unlink(typename Index::iterator it, std::list<Entry>& out) REQUIRES(mutex_) {
    out.splice(out.end(), entries_, it->second);
    index_.erase(it);
  }

  const std::size_t capacity_;
  mutable Mutex mutex_;
  std::list<Entry> entries_ GUARDED_BY(mutex_);  // the most recently used first
  Index index_ GUARDED_BY(mutex_);
};

}  // namespace tolvane::files

#pragma once
// A map from text keys to small values (usually shared handles) for live work that many
// threads look at: the entries are spread over shards by the key's hash, each shard with
// its own read-write lock, so that readers of one shard never wait for a writer of
// another. Values are handed out as copies; nothing runs under a lock but the callers'
// short visits of for_each and any_of.
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tolvane {

template <class Value, std::size_t ShardCount = 16>
class ShardedMap {
  static_assert(ShardCount > 0);

 public:
  ShardedMap() = default;
  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  // Inserts the value, replacing an entry already there under the key.
  void insert_or_assign(std::string key, Value value) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    s.entries.insert_or_assign(std::move(key), std::move(value));
  }

  // Whether an entry was there.
  bool erase(std::string_view key) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return false;
    s.entries.erase(it);
    return true;
  }

  std::optional<Value> find(std::string_view key) const {
    const Shard& s = shard_for(key);
    std::shared_lock lock(s.mutex);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    return it->second;
  }

  bool contains(std::string_view key) const { return find(key).has_value(); }

  // Calls visit(key, value) for every entry, holding one shard's read lock at a time. An
  // entry inserted or removed meanwhile may or may not be visited. visit must not touch
  // this map.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [key, value] : s.entries) visit(key, value);
    }
  }

  // Whether some entry satisfies the test; stops at the first that does.
  template <class Test>
  bool any_of(Test&& test) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [key, value] : s.entries)
        if (test(key, value)) return true;
    }
    return false;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.entries.size();
    }
    return n;
  }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, Value, KeyHash, std::equal_to<>> entries;
  };

  // The shard takes the high bits of the hash: the map inside it uses the low ones.
  static std::size_t shard_index(std::string_view key) {
    const std::size_t h = KeyHash{}(key);
    return (h >> (sizeof(std::size_t) * 8 / 2)) % ShardCount;
  }
  Shard& shard_for(std::string_view key) { return shards_[shard_index(key)]; }
  const Shard& shard_for(std::string_view key) const { return shards_[shard_index(key)]; }

  std::array<Shard, ShardCount> shards_;
};

}  // namespace tolvane

/*
 * Exercises a string-keyed map split into shards, first from one thread, then from four at once.
 * The first test follows one set of keys through insertion, replacement, erasure and visiting; the
 * second looks for values that do not belong to their key.
 */
#include "core/sharded_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

TEST(ShardedMap, InsertFindEraseAndVisitAcrossShards) {
  ShardedMap<int, 4> map;
  for (int i = 0; i < 100; ++i) map.insert_or_assign("key-" + std::to_string(i), i);
  EXPECT_EQ(map.size(), 100u);
  EXPECT_EQ(map.find("key-42"), 42);
  EXPECT_FALSE(map.find("key-100"));
  map.insert_or_assign("key-42", -1);  // replaces
  EXPECT_EQ(map.find("key-42"), -1);
  EXPECT_TRUE(map.erase("key-7"));
  EXPECT_FALSE(map.erase("key-7"));
  EXPECT_FALSE(map.contains("key-7"));
  std::set<std::string> visited;
  map.for_each([&](const std::string& key, int) { visited.insert(key); });
  // One hundred keys less the erased one; replacing key-42 added none.
  EXPECT_EQ(visited.size(), 99u);
  EXPECT_TRUE(map.any_of([](const std::string&, int v) { return v == -1; }));
  EXPECT_FALSE(map.any_of([](const std::string&, int v) { return v == 7; }));
}

TEST(ShardedMap, ReadersAndWritersOfManyThreadsSeeWholeEntries) {
  ShardedMap<std::string> map;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The threads' key ranges overlap fully, so they write and erase the same fifty entries.
        const std::string key = std::to_string((t * 7 + i) % 50);
        map.insert_or_assign(key, "value of " + key);
        // An empty result is no failure, as another thread may have erased the key since the
        // insertion.
        if (auto v = map.find(key); v && *v != "value of " + key) torn = true;
        map.for_each([&](const std::string& k, const std::string& v) {
          if (v != "value of " + k) torn = true;
        });
        if (i % 3 == 0) map.erase(key);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace tolvane

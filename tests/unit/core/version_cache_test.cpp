// The one cache of what was read from files: a value stands for the versions it was kept
// with, the least recently used goes first, and values leave it outside its lock.
#include "core/version_cache.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(VersionCache, GivesAValueOnlyForTheVersionsItWasKeptWith) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "model.rvp";
  write(file, "first");
  VersionCache<std::string> cache(4);
  const Stamps first{stamp_of(file)};
  cache.keep("model", first, "parsed first");
  EXPECT_EQ(cache.find("model", first), "parsed first");
  EXPECT_EQ(cache.find_unchanged("model"), "parsed first");
  EXPECT_FALSE(cache.find("other", first));

  write(file, "second, longer");
  EXPECT_FALSE(cache.find("model", {stamp_of(file)}));
  EXPECT_FALSE(cache.find_unchanged("model"));
  EXPECT_EQ(cache.size(), 0u) << "a value its files left behind is dropped";

  // A file that was missing stands as missing: its creation makes the value stale.
  cache.keep("model", {stamp_of(tmp.path() / "absent.rvt")}, "without it");
  EXPECT_EQ(cache.find_unchanged("model"), "without it");
  write(tmp.path() / "absent.rvt", "");
  EXPECT_FALSE(cache.find_unchanged("model"));
}

TEST(VersionCache, LetsTheLeastRecentlyUsedGoAndTakesOut) {
  VersionCache<int> cache(2);
  cache.keep("a", {}, 1);
  cache.keep("b", {}, 2);
  EXPECT_EQ(cache.find("a", {}), 1);  // b is now the least recently used
  cache.keep("c", {}, 3);
  EXPECT_EQ(cache.find("a", {}), 1);
  EXPECT_FALSE(cache.find("b", {}));
  cache.keep("a", {}, 10);  // replaces, evicting nothing
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.take("a"), 10);
  EXPECT_FALSE(cache.take("a"));
  EXPECT_TRUE(cache.forget());
  EXPECT_FALSE(cache.forget());
}

// A value whose destructor asks the cache again (an output table giving its memory back)
// would deadlock if the cache let it go under its lock.
TEST(VersionCache, LetsValuesGoOutsideItsLock) {
  VersionCache<std::shared_ptr<int>> cache(1);
  auto asks_again = [&](int v) {
    return std::shared_ptr<int>(new int(v), [&](int* p) {
      (void)cache.size();
      delete p;
    });
  };
  cache.keep("a", {}, asks_again(1));
  cache.keep("b", {}, asks_again(2));  // evicts a
  cache.keep("b", {}, asks_again(3));  // replaces b
  EXPECT_EQ(**cache.find("b", {}), 3);
  cache.forget();
  cache.keep("c", {}, asks_again(4));
  EXPECT_EQ(**cache.take("c"), 4);
}

TEST(VersionCache, ManyThreadsKeepFindAndTake) {
  testing::TempDir tmp;
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(tmp.path() / ("f" + std::to_string(i)));
    write(files.back(), std::to_string(i));
  }
  VersionCache<std::string> cache(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string key = std::to_string((t + i) % 5);
        const fs::path& file = files[static_cast<std::size_t>(i % 4)];
        if (auto v = cache.find_unchanged(key)) {
          EXPECT_EQ(v->substr(0, key.size()), key);
        }
        cache.keep(key, {stamp_of(file)}, key + " from " + file.filename().string());
        if (i % 7 == 0) cache.take(key);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(cache.size(), 3u);
}

}  // namespace
}  // namespace tolvane::files

// The settled rule: a file changed within a tick of the file system's clock of the moment
// it is read may change again under the same stamp, so what was read then stands for no
// version. The moment is handed in, as a clock a test sets.
#include "core/file_version.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::files {
namespace {

TEST(FileVersion, AVersionIsSettledOnlyATickAfterItsLastChange) {
  FileVersion v;
  v.modified_ns = 5'000'000'000;
  v.changed_ns = 7'000'000'000;  // the later of the two counts
  struct Case {
    std::int64_t moment;
    bool settled;
  } cases[] = {{7'000'000'000, false},
               {7'000'000'000 + kSettledNs - 1, false},
               {7'000'000'000 + kSettledNs, true},
               {6'000'000'000 + kSettledNs, false},  // a tick after the modification only
               {9'000'000'000 + kSettledNs, true}};
  for (const auto& c : cases) EXPECT_EQ(settled_before(v, c.moment), c.settled) << c.moment;
}

TEST(FileVersion, AFileJustWrittenHasNoSettledVersionYet) {
  testing::TempDir dir;
  const auto file = dir.path() / "basin.rvp";
  std::ofstream(file) << ":GlobalParameter RAINSNOW_TEMP 0\n";
  const auto version = version_of(file);
  ASSERT_TRUE(version);
  // Read at the moment of the write, the file may change again unseen; a tick later it may not.
  EXPECT_FALSE(settled_before(*version, version->changed_ns));
  EXPECT_TRUE(settled_before(*version, version->changed_ns + kSettledNs));
}

}  // namespace
}  // namespace tolvane::files

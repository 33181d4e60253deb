// A store on a nearly full file system: an apply that runs out of room answers the
// full-disk sentence and leaves the model, its backups and the store without a part of a
// file. The file system is a small tmpfs mounted for the test (skipped where that fails).
#include "run_support.hpp"
#include "support/folder_contents.hpp"
#include "support/small_disk.hpp"

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// The model is 1.1 MB: with 64 KB or 1 MB free its scratch copy runs out of room, with
// 2.5 MB the staging of the new forcing file beside the project's, after the backups.
TEST(FullDisk, AnApplyThatRunsOutOfRoomChangesNothingAndSaysSo) {
  TOLVANE_REQUIRE_FIXTURES();
  for (const std::uintmax_t left : {std::uintmax_t{64} << 10, std::uintmax_t{1} << 20, std::uintmax_t{2560} << 10}) {
    SCOPED_TRACE(left);
    TempDir tmp;
    SmallDisk disk(tmp.path() / "disk", "8m");
    ASSERT_TRUE(disk.mounted()) << "a tmpfs could not be mounted here: the test suite runs as root";
    const fs::path root = tmp.path() / "disk";
    TestServer server({.env = {{"RAVEN_PROJECT_STORE_DIR", (root / "store").string()}}});
    const auto project = open_model(server, root / "models", "Salmon_HBV", "Salmon");
    boost::json::object body{{"name", "Warm"},
                             {"scenario_type", "climate_change"},
                             {"parameters", json::parse(R"({"temperature_delta":2,"precipitation_factor":1.1})")},
                             {"base_project_id", project}};
    auto created = server.post_json("/api/scenarios/create", json::write_compact(body));
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string scenario(created.json().at("id").as_string());
    const auto before = files_under(root / "models" / "Salmon");
    fill_leaving(root, left);

    auto r = server.request("POST", "/api/scenarios/" + scenario + "/apply");
    EXPECT_EQ(r.status, 500) << r.body;
    const std::string detail(r.json().at("detail").as_string());
    EXPECT_TRUE(std::regex_match(detail, std::regex(R"(The disk is full \(\d+(\.\d)? (bytes|KB|MB) free on (.+)\): nothing was changed\.)")))
        << detail;
    EXPECT_NE(detail.find("free on " + root.string() + ")"), std::string::npos) << detail;
    fs::remove(root / "filler");
    EXPECT_EQ(files_under(root / "models" / "Salmon"), before);
    EXPECT_EQ(server.get("/api/scenarios/" + scenario).json().at("status"), "draft");
    // No part of a file anywhere, and every backup is a whole original.
    for (const auto& [name, bytes] : files_under(root)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    const fs::path backups = root / "store" / "registry" / project / "backups";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const auto relative = it->path().lexically_relative(backups).generic_string();
      const auto inside = relative.substr(relative.find('/') + 1);
      EXPECT_EQ(files::read_file(it->path()), before.at(inside)) << relative;
    }
  }
}

}  // namespace
}  // namespace tolvane::testing

// An I/O error's answer names the file it met and says what to do next, through the real
// server: a model folder on a disk that has become read-only.
#include "run_support.hpp"
#include "core/atomic_write.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRvp = "raven-gr4j-salmon.rvp";

// A small file system of its own at `dir`, which the test can make read-only.
class OwnDisk {
 public:
  explicit OwnDisk(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=32m") == 0;
  }
  ~OwnDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() const {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=32m") == 0;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

std::string detail_of(const HttpResponse& r) {
  const boost::json::value answer = r.json();
  const auto* detail = answer.is_object() ? answer.as_object().if_contains("detail") : nullptr;
  return detail && detail->is_string() ? std::string(detail->as_string()) : r.body;
}

TEST(FileErrors, AnIoErrorAnswerNamesItsFile) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  OwnDisk disk(tmp.path() / "disk");
  ASSERT_TRUE(disk.mounted()) << "a tmpfs could not be mounted here: the test suite runs as root";
  TestServer server({.env = {{"RAVEN_PROJECT_STORE_DIR", (tmp.path() / "store").string()}}});
  const auto project = open_model(server, tmp.path() / "disk" / "models", "Salmon_GR4J", "salmon");
  const fs::path rvp = tmp.path() / "disk" / "models" / "salmon" / kRvp;
  const auto before = files::read_file(rvp);

  // The disk of the model folder read-only: the answer names the file, and it is unchanged.
  ASSERT_TRUE(disk.make_read_only());
  auto saved = server.post_json("/api/models/" + project + "/files/" + kRvp,
                                R"({"content":":GlobalParameter RAINSNOW_TEMP 2\n"})");
  EXPECT_EQ(saved.status, 500) << saved.body;
  EXPECT_EQ(detail_of(saved), std::string("Could not write ") + kRvp +
                               ": Read-only file system. Its folder is read-only: copy the model to a folder you "
                               "can write to.");
  EXPECT_EQ(files::read_file(rvp), before);
}

}  // namespace
}  // namespace tolvane::testing

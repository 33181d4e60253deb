/*
 * Checks, on real files in a temporary directory, that writing a file replaces it as a whole: a
 * reader gets the old or the new bytes, a failed write leaves no debris, and an existing file
 * keeps its permissions. The WriteDataFile tests go through data_pipeline::write_data_file, the
 * AtomicWrite ones call files::atomic_write and its link-following form. Both groups look for
 * leftovers with has_temporary_files, which knows temporaries by their name. Every test makes its
 * own TempDir, so the order they run in does not matter.
 */
#include "services/data_pipeline/write_data_file.hpp"
#include "store_fixture.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Goes by name alone: a leading dot and ".tmp" anywhere after it, so ".runs.json.tmp-0123abcd"
// counts and "runs.json.tmp" does not. Subfolders are not searched. If the naming of temporaries
// changes, this must change with it, or the checks below pass without checking anything.
bool has_temporary_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".") && name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

// Gives 0 when the write succeeds, so a caller expecting 500 also fails if no error came. An
// exception of another type is not caught and fails the test itself.
int io_status_of(const fs::path& target) {
  try {
    data_pipeline::write_data_file(files::env(), target, "bytes");
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    return e.status();
  }
  return 0;
}

TEST(WriteDataFile, ReplacesWholeContent) {
  TempDir d;
  fs::path target = d.path() / "series.csv";
  data_pipeline::write_data_file(files::env(), target, "a much longer first content\n");
  // Shorter than the first content on purpose: writing over the old bytes in place would leave
  // their tail behind.
  data_pipeline::write_data_file(files::env(), target, "short");
  EXPECT_EQ(read_text(target), "short");
  data_pipeline::write_data_file(files::env(), target, "");
  EXPECT_EQ(read_text(target), "");
  EXPECT_FALSE(has_temporary_files(d.path()));
}

TEST(WriteDataFile, ALinkIsReplacedByARegularFile) {
  TempDir d;
  write_text(d.path() / "dest.txt", "dest");
  fs::create_symlink(d.path() / "dest.txt", d.path() / "link.txt");
  // The link's own directory entry is replaced, so dest.txt keeps its bytes.
  // files::atomic_write_through_link, tested below, does the opposite.
  data_pipeline::write_data_file(files::env(), d.path() / "link.txt", "new");
  EXPECT_FALSE(fs::is_symlink(d.path() / "link.txt"));
  EXPECT_EQ(read_text(d.path() / "link.txt"), "new");
  EXPECT_EQ(read_text(d.path() / "dest.txt"), "dest");
}

TEST(WriteDataFile, FailuresLeaveNothingBehind) {
  TempDir d;
  // The parent folder is absent, and the write must fail rather than create it.
  EXPECT_EQ(io_status_of(d.path() / "missing" / "x.csv"), 500);
  EXPECT_FALSE(fs::exists(d.path() / "missing"));
  fs::create_directories(d.path() / "folder" / "inner");
  // A file cannot be renamed over a directory, so this fails at a later step than a missing parent
  // does.
  EXPECT_EQ(io_status_of(d.path() / "folder"), 500);
  EXPECT_TRUE(fs::is_directory(d.path() / "folder" / "inner"));
  EXPECT_FALSE(has_temporary_files(d.path()));
}

TEST(WriteDataFile, AConcurrentReaderSeesOldOrNewBytesOnly) {
  TempDir d;
  fs::path target = d.path() / "state.json";
  // Different letters and lengths, so a cut or mixed read equals neither string.
  const std::string a(200000, 'a'), b(150000, 'b');
  // Written before the thread starts, so that the reader finds a file from its first pass.
  data_pipeline::write_data_file(files::env(), target, a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds write b and odd ones a, so the first round already changes the content.
    for (int i = 0; i < 200; ++i) data_pipeline::write_data_file(files::env(), target, i % 2 ? a : b);
    done = true;
  });
  while (!done) {
    std::string seen = read_text(target);
    ASSERT_TRUE(seen == a || seen == b) << "saw " << seen.size() << " bytes";
  }
  writer.join();
}

// Follows links, as stat does. The mask drops the file type and keeps the permission, set-id and
// sticky bits. A failed stat is reported and gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, AFileKeepsItsModeAndANewOneGetsTheModeAsked) {
  TempDir d;
  for (unsigned mode : {0600u, 0640u, 0755u}) {
    // The name carries the mode in decimal, 0600 giving "model-384.rvi", which keeps the three
    // targets apart.
    fs::path target = d.path() / ("model-" + std::to_string(mode) + ".rvi");
    write_text(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    files::atomic_write(target, "new");
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), mode);
  }
  // Through a link the linked file keeps its mode.
  fs::path linked = d.path() / "linked.json";
  write_text(linked, "{}");
  ASSERT_EQ(::chmod(linked.c_str(), 0600), 0);
  fs::create_symlink(linked, d.path() / "link.json");
  files::atomic_write_through_link(d.path() / "link.json", "{\"a\":1}");
  EXPECT_EQ(mode_of(linked), 0600u);

  // The mask belongs to the whole process, so it is fixed for these two writes and then put back.
  // With 022, 0666 comes down to 0644 while 0600 loses nothing.
  mode_t old_mask = ::umask(022);
  files::atomic_write(d.path() / "private.json", "{}", 0600);
  files::atomic_write(d.path() / "plain.json", "{}");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(d.path() / "private.json"), 0600u);
  EXPECT_EQ(mode_of(d.path() / "plain.json"), 0644u);
}

// Flushing less changes what a power cut keeps, nothing a reader sees: every mode replaces
// the whole file, keeps its mode and leaves no temporary file.
TEST(AtomicWrite, EveryFlushModeReplacesTheFileWhole) {
  TempDir d;
  for (const auto flush : {files::Flush::Durable, files::Flush::BytesOnly, files::Flush::None}) {
    SCOPED_TRACE(static_cast<int>(flush));
    const fs::path target = d.path() / "scenario.json";
    write_text(target, std::string(4096, 'o'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    files::atomic_write(target, "new", flush);
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0640u);
    files::atomic_write(d.path() / "fresh.json", "{}", flush, 0600);
    EXPECT_EQ(mode_of(d.path() / "fresh.json"), 0600u);
    // Removed so that the next flush mode creates it anew; an existing file would keep its mode
    // and the 0600 asked for would go untested.
    fs::remove(d.path() / "fresh.json");
    EXPECT_FALSE(has_temporary_files(d.path()));
  }
}

TEST(AtomicWrite, ALongNameStillGetsATemporaryFile) {
  TempDir d;
  // 255 bytes, the longest name, with a two-byte character across the cut of the prefix.
  std::string name = std::string(199, 'a') + "\xC3\xA9" + std::string(54, 'b');
  // 199 + 2 + 54 bytes. A temporary name that added its dot and suffix to all of them would be too
  // long for the file system.
  ASSERT_EQ(name.size(), 255u);
  files::atomic_write(d.path() / name, "x");
  EXPECT_EQ(read_text(d.path() / name), "x");
  EXPECT_FALSE(has_temporary_files(d.path()));
}

// Moves the modification time back by the age given and leaves the access time alone.
void set_age(const fs::path& p, std::chrono::seconds age) {
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - static_cast<time_t>(age.count()), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// What a writer killed before its rename leaves: only its own target's old temporaries go.
TEST(AtomicWrite, TheNextWriteRemovesOldTemporariesOfItsTarget) {
  TempDir d;
  struct Entry {
    std::string name;
    std::chrono::seconds age;
    bool removed;
  };
  // The suffix is eight hex digits, and the fourth name has seven. An hour counts as old and five
  // seconds does not, so the age limit lies between them.
  const std::vector<Entry> entries{
      {".runs.json.tmp-0123abcd", std::chrono::hours(1), true},
      {".runs.json.tmp-89abcdef", std::chrono::seconds(5), false},     // a write in progress
      {".other.json.tmp-0123abcd", std::chrono::hours(1), false},     // another file's
      {".runs.json.tmp-0123abc", std::chrono::hours(1), false},       // not a name the write makes
      {".runs.json.tmp-0123abcd.bak", std::chrono::hours(1), false},  // the user's own
  };
  for (const auto& e : entries) {
    write_text(d.path() / e.name, "partial");
    set_age(d.path() / e.name, e.age);
  }
  files::atomic_write(d.path() / "runs.json", "[]");
  EXPECT_EQ(read_text(d.path() / "runs.json"), "[]");
  for (const auto& e : entries) EXPECT_EQ(fs::exists(d.path() / e.name), !e.removed) << e.name;
}

}  // namespace
}  // namespace tolvane::testing

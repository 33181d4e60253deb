// A change of several files stopped at each of its steps, as a kill would stop it, and what
// the next start's recovery leaves: every file wholly old or wholly new, and nothing of the
// change beside them.
#include "store_fixture.hpp"

#include "core/atomic_write.hpp"
#include "core/change_set.hpp"
#include "core/file_env.hpp"

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

struct Killed {};

// Ends the process, as far as the files can tell, at its n-th operation: that operation and
// every later one do nothing, so not even the change's own clean-up runs. Says which
// operation it stopped at: its kind and the name of the file it was for, the temporary
// names' random part dropped.
class KilledAt : public files::Env {
 public:
  explicit KilledAt(int at) : at_(at) {}
  const std::string& stopped_at() const { return stopped_at_; }

  void write(const fs::path& target, std::string_view bytes, files::Flush flush, unsigned mode) override {
    step("write", target);
    files::Env::write(target, bytes, flush, mode);
  }
  void copy(const fs::path& from, const fs::path& to, files::Flush flush) override {
    step("copy", to);
    files::Env::copy(from, to, flush);
  }
  void rename(const fs::path& from, const fs::path& to) override {
    step("rename", to);
    files::Env::rename(from, to);
  }
  void remove(const fs::path& path) override {
    step("remove", path);
    files::Env::remove(path);
  }

 private:
  void step(std::string_view op, const fs::path& path) {
    if (!stopped_at_.empty()) throw Killed{};
    if (++seen_ < at_) return;
    static const std::regex random_part("-[0-9a-f]{8}$");
    stopped_at_ = std::string(op) + " " + std::regex_replace(path.filename().string(), random_part, "");
    throw Killed{};
  }
  int at_;
  int seen_ = 0;
  std::string stopped_at_;
};

// Every file under `dir` with its bytes, by relative path.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = files::read_file(e.path());
  return out;
}

const std::map<std::string, std::string> kBefore{
    {"backups/b.rvt", "B0"}, {"model/a.rvp", "A0"}, {"model/b.rvt", "B0"}, {"new-b.rvt", "B1 from a file"}};
const std::map<std::string, std::string> kAfter{{"backups/b.rvt", "B0"},
                                                {"model/a.rvp", "A1"},
                                                {"model/b.rvt", "B1 from a file"},
                                                {"model/c.rvh", "C1"},
                                                {"new-b.rvt", "B1 from a file"}};

// a.rvp is replaced with bytes, its original kept beside it for the change; b.rvt gets the
// bytes of a file, its original already in the backups folder; c.rvh is added.
void change_three_files(files::Env& env, const fs::path& root) {
  files::ChangeSet change(env, root / "changes" / "1.json", "changing three files");
  change.replace_with(root / "model" / "a.rvp", "A1");
  change.replace(root / "model" / "b.rvt", root / "new-b.rvt", root / "backups" / "b.rvt");
  change.replace_with(root / "model" / "c.rvh", "C1");
  change.commit();
}

TEST(ChangeSet, AChangeStoppedAtAnyStepIsWhollyOldOrWhollyNewAfterTheNextStart) {
  enum class After { Nothing, PutBack, Completed };
  struct Row {
    int kill_at;           // the operation the kill stops, counted from 1; 0 for none
    const char* step;      // which it is
    After after;           // what the next start does
  };
  // The record says "staging" until the new contents and the originals are in place
  // beside their targets, then "ready"; only then are the staged files renamed.
  const std::vector<Row> rows{
      {1, "write 1.json", After::Nothing},        // no record yet: nothing was touched
      {2, "copy .a.rvp.tmp", After::PutBack},     // a's original kept beside it
      {3, "write .a.rvp.tmp", After::PutBack},    // a's new bytes staged
      {4, "copy .b.rvt.tmp", After::PutBack},     // b's new bytes staged from their file
      {5, "write .c.rvh.tmp", After::PutBack},    // c's bytes staged
      {6, "write 1.json", After::PutBack},        // the record marked ready
      {7, "rename a.rvp", After::Completed},      // ready, nothing renamed yet
      {8, "rename b.rvt", After::Completed},      // a renamed
      {9, "rename c.rvh", After::Completed},      // a and b renamed
      {10, "remove .a.rvp.tmp", After::Completed}, // every file renamed, a's original left
      {11, "remove 1.json", After::Completed},    // only the record left
      {0, "", After::Nothing},                    // the change ran to its end
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kill_at);
    TempDir dir;
    const fs::path root = dir.path();
    for (const auto& [name, bytes] : kBefore) write_text(root / name, bytes);
    fs::create_directories(root / "changes");

    KilledAt killing(row.kill_at == 0 ? 1000 : row.kill_at);
    bool killed = false;
    try {
      change_three_files(killing, root);
    } catch (const Killed&) {
      killed = true;
    }
    EXPECT_EQ(killed, row.kill_at != 0);
    EXPECT_EQ(killing.stopped_at(), row.step);

    files::Env plain;
    const auto sentences = files::finish_changes(plain, root / "changes");
    const bool completed = row.after == After::Completed || (row.kill_at == 0);
    EXPECT_EQ(files_in(root), completed ? kAfter : kBefore);
    switch (row.after) {
      case After::Nothing: EXPECT_TRUE(sentences.empty()); break;
      case After::PutBack:
        EXPECT_EQ(sentences, std::vector<std::string>{"Tolvane was stopped while changing three files; at the next "
                                                      "start every file was put back as it was before the change."});
        break;
      case After::Completed:
        EXPECT_EQ(sentences, std::vector<std::string>{"Tolvane was stopped while changing three files; the change "
                                                      "was completed at the next start (3 files)."});
        break;
    }
    // A second start finds nothing left to do.
    EXPECT_TRUE(files::finish_changes(plain, root / "changes").empty());
    EXPECT_EQ(files_in(root), completed ? kAfter : kBefore);
  }
}

// A target that is a link keeps being one when the change follows links, also when the
// next start completes the change: the file it names gets the new bytes.
TEST(ChangeSet, AFollowedLinkStaysALinkWhenTheNextStartCompletesTheChange) {
  for (int kill_at : {5, 0}) {  // the rename, or none
    SCOPED_TRACE(kill_at);
    TempDir dir;
    const fs::path root = dir.path();
    write_text(root / "shared" / "real.rvp", "old");
    fs::create_directories(root / "model");
    fs::create_symlink(root / "shared" / "real.rvp", root / "model" / "model.rvp");
    KilledAt killing(kill_at == 0 ? 1000 : kill_at);
    try {
      files::ChangeSet change(killing, root / "changes" / "1.json", "saving", files::ChangeSet::Links::Follow);
      change.replace_with(root / "model" / "model.rvp", "new");
      change.commit();
    } catch (const Killed&) {
    }
    EXPECT_EQ(killing.stopped_at(), kill_at == 0 ? "" : "rename real.rvp");
    files::Env plain;
    files::finish_changes(plain, root / "changes");
    EXPECT_TRUE(fs::is_symlink(root / "model" / "model.rvp"));
    EXPECT_EQ(files::read_file(root / "shared" / "real.rvp"), "new");
    EXPECT_EQ(files_in(root / "shared"), (std::map<std::string, std::string>{{"real.rvp", "new"}}));
  }
}

}  // namespace
}  // namespace tolvane::testing

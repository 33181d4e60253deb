// Kills a writer of one state file at random moments and checks what a later start finds.
//
//   crash_driver <writer> [--kills N] [--seed S] [--max-delay-us D] [--dir FOLDER]
//
// The driver re-runs itself as the child ("--child <writer> <root>"): the child opens the
// stores and writes the two versions of the file in turn until it is killed. After each
// SIGKILL the file must hold exactly the old or the new bytes and read back as such, and
// anything else left in its folder must be a temporary that the program's readers pass
// over. At the end the leftover temporaries, made old, must go with the next start's first
// write ("--write-once <writer> <root>"): a process sweeps a folder at its first write to a
// file there, and only a killed process leaves temporaries.
//
// The store goes to /dev/shm by default: a kill cannot take effect while the child waits in
// fsync, so on a busy disk most kills would land there, late; in memory they fall all
// over the write. A process kill leaves the same files on any file system.
#include "crash/state_writers.hpp"

#include "core/atomic_write.hpp"
#include "core/seeded_rng.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvane::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string writer;
  int kills = 100;
  std::uint64_t seed = 0;
  std::optional<long> max_delay_us;
  std::optional<fs::path> dir;
};

fs::path default_parent() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

// The store of the run, removed on every way out (it may lie in memory); the replay line
// rebuilds it.
fs::path g_root;

void remove_root() {
  std::error_code ec;
  if (!g_root.empty()) fs::remove_all(g_root, ec);
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "FAILED: " << why << "\n";
  remove_root();
  std::exit(1);
}

// The stores follow these when set; the test keeps to its own folder.
void clear_store_environment() {
  for (const char* name : {"RAVEN_SETTINGS_FILE", "RAVEN_PROJECT_STORE_DIR"}) ::unsetenv(name);
}

int run_child(const StateWriter& writer, const fs::path& root) {
  auto write = writer.open(root);
  // The parent starts its clock once the stores are open.
  if (::write(STDOUT_FILENO, "R", 1) != 1) return 2;
  for (unsigned i = 1;; ++i) write(static_cast<int>(i % 2));
}

struct Version {
  std::string bytes;
  std::string read;
};

// What a start finds after a write of each version, and how long one write takes.
struct Baseline {
  Version versions[2];
  Clock::duration write_time{};
  std::set<std::string> names;  // the folder's entries with no write in progress
};

std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

Baseline take_baseline(const StateWriter& writer, const fs::path& root) {
  Baseline base;
  auto write = writer.open(root);
  const auto file = writer.target(root);
  for (int version : {1, 0}) {
    write(version);
    base.versions[version] = {files::read_file(file), writer.read_back(root)};
  }
  if (base.versions[0].bytes.size() == base.versions[1].bytes.size())
    fail("the two versions have the same size, so a torn write could pass unseen");
  constexpr int kTimedWrites = 20;
  const auto start = Clock::now();
  for (int i = 0; i < kTimedWrites; ++i) write(i % 2 == 0 ? 1 : 0);
  base.write_time = (Clock::now() - start) / kTimedWrites;
  base.names = folder_names(file.parent_path());
  return base;
}

// "." + the target's name + ".tmp-" + eight hex digits, as the atomic write names them.
bool is_temporary_of(const std::string& entry, const std::set<std::string>& known) {
  const auto at = entry.rfind(".tmp-");
  if (entry.empty() || entry[0] != '.' || at == std::string::npos) return false;
  const auto suffix = entry.substr(at + 5);
  if (suffix.size() != 8 || suffix.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  return known.count(entry.substr(1, at - 1)) > 0;
}

pid_t start_child(const fs::path& self, const StateWriter& writer, const fs::path& root, int& ready_fd) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::string self_text = self.string(), name(writer.name), root_text = root.string();
  std::vector<char*> argv{self_text.data(), const_cast<char*>("--child"), name.data(), root_text.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, self_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) fail(std::string("could not start the writer: ") + std::strerror(rc));
  ready_fd = pipe_fds[0];
  return pid;
}

void wait_ready(int fd, pid_t pid) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  if (::poll(&p, 1, 60'000) != 1 || ::read(fd, &byte, 1) != 1 || byte != 'R') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fail("the writer did not start (see its messages above)");
  }
}

struct Tally {
  int old_content = 0;
  int new_content = 0;
  int left_temporaries = 0;  // kills that left a temporary file behind
};

// The state a start finds after one kill.
void check_after_kill(const StateWriter& writer, const fs::path& root, const Baseline& base, int kill, Tally& tally) {
  const auto file = writer.target(root);
  auto bytes = files::try_read_file(file);
  if (!bytes) fail("kill " + std::to_string(kill) + ": the file is gone");
  int version = -1;
  for (int v : {0, 1})
    if (*bytes == base.versions[v].bytes) version = v;
  if (version < 0)
    fail("kill " + std::to_string(kill) + ": the file holds " + std::to_string(bytes->size()) +
         " bytes, neither the old (" + std::to_string(base.versions[0].bytes.size()) + ") nor the new (" +
         std::to_string(base.versions[1].bytes.size()) + ") content");
  std::string read;
  try {
    read = writer.read_back(root);
  } catch (const std::exception& e) {
    fail("kill " + std::to_string(kill) + ": the program cannot read the file back: " + e.what());
  }
  if (read != base.versions[version].read)
    fail("kill " + std::to_string(kill) + ": the file reads back as something else than what was written");
  (version == 0 ? tally.old_content : tally.new_content)++;

  bool temporary = false;
  for (const auto& entry : folder_names(file.parent_path())) {
    if (base.names.count(entry)) continue;
    if (!is_temporary_of(entry, base.names)) fail("kill " + std::to_string(kill) + ": unexpected file left: " + entry);
    temporary = true;
  }
  if (temporary) ++tally.left_temporaries;
}

// One write by a new process, as the program's next start makes it.
void write_once_in_a_new_process(const fs::path& self, const StateWriter& writer, const fs::path& root) {
  std::string self_text = self.string(), name(writer.name), root_text = root.string();
  std::vector<char*> argv{self_text.data(), const_cast<char*>("--write-once"), name.data(), root_text.data(), nullptr};
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, self_text.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0)
    fail(std::string("could not start the writer: ") + std::strerror(rc));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the write after the kills failed (see its messages above)");
}

// Temporaries of a killed writer are removed by the next start's write once they are old
// enough that no live writer can still own them.
void check_leftovers_removed(const fs::path& self, const StateWriter& writer, const fs::path& root, const Baseline& base) {
  const auto folder = writer.target(root).parent_path();
  const timespec long_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86'400, 0}};
  for (const auto& entry : folder_names(folder))
    if (!base.names.count(entry)) ::utimensat(AT_FDCWD, (folder / entry).c_str(), long_ago, 0);
  write_once_in_a_new_process(self, writer, root);
  for (const auto& entry : folder_names(folder))
    if (!base.names.count(entry)) fail("a stale temporary stays after the next write: " + entry);
}

int run_parent(const Options& options, const StateWriter& writer) {
  const auto self = fs::read_symlink("/proc/self/exe");
  std::string pattern = (options.dir.value_or(default_parent()) / ("tolvane-crash-" + options.writer + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) fail(std::string("mkdtemp: ") + std::strerror(errno));
  const fs::path root = pattern;
  g_root = root;

  writer.prepare(root);
  const Baseline base = take_baseline(writer, root);
  const auto write_us = std::chrono::duration_cast<std::chrono::microseconds>(base.write_time).count();
  // A few writes' worth: most kills land inside a write, at every stage of it.
  const long max_delay = options.max_delay_us.value_or(std::max<long>(200, 4 * write_us));
  std::cout << options.writer << ": in " << root.string() << ", seed " << options.seed << ", " << options.kills << " kills, delays up to "
            << max_delay << " us (one write takes about " << write_us << " us)\n"
            << "replay: " << self.filename().string() << " " << options.writer << " --kills " << options.kills
            << " --seed " << options.seed << " --max-delay-us " << max_delay << " --dir "
            << root.parent_path().string() << "\n"
            << std::flush;

  SeededRng rng(options.seed);
  Tally tally;
  for (int kill = 1; kill <= options.kills; ++kill) {
    int ready_fd = -1;
    const pid_t pid = start_child(self, writer, root, ready_fd);
    wait_ready(ready_fd, pid);
    std::this_thread::sleep_for(std::chrono::microseconds(rng.index_inclusive(0, static_cast<std::uint64_t>(max_delay))));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready_fd);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
      fail("kill " + std::to_string(kill) + ": the writer stopped on its own (see its messages above)");
    check_after_kill(writer, root, base, kill, tally);
  }
  check_leftovers_removed(self, writer, root, base);
  std::cout << options.writer << ": " << options.kills << " kills: " << tally.old_content << " old, "
            << tally.new_content << " new, 0 torn; " << tally.left_temporaries
            << " left a temporary behind, which the readers passed over and the next write removed\n";
  remove_root();
  return 0;
}

Options parse_options(int argc, char** argv) {
  Options o;
  o.writer = argv[1];
  o.seed = std::random_device{}();
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    const char* value = argv[++i];
    if (arg == "--kills") o.kills = std::atoi(value);
    else if (arg == "--seed") o.seed = std::strtoull(value, nullptr, 10);
    else if (arg == "--max-delay-us") o.max_delay_us = std::atol(value);
    else if (arg == "--dir") o.dir = fs::path(value);
    else fail("unknown option " + arg);
  }
  if (o.kills < 1) fail("--kills needs a count of at least 1");
  return o;
}

std::string writer_names() {
  std::string names;
  for (const auto& w : state_writers()) names += std::string(names.empty() ? "" : ", ") + std::string(w.name);
  return names;
}

int main_checked(int argc, char** argv) {
  clear_store_environment();
  if (argc == 4 && std::string_view(argv[1]) == "--child") {
    const auto* writer = find_writer(argv[2]);
    return writer ? run_child(*writer, argv[3]) : 2;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--write-once") {
    const auto* writer = find_writer(argv[2]);
    if (!writer) return 2;
    writer->open(argv[3])(1);
    return 0;
  }
  if (argc < 2) fail("usage: crash_driver <writer> [--kills N] [--seed S] [--max-delay-us D] [--dir FOLDER]; writers: " + writer_names());
  const auto options = parse_options(argc, argv);
  const auto* writer = find_writer(options.writer);
  if (!writer) fail("no writer \"" + options.writer + "\"; writers: " + writer_names());
  return run_parent(options, *writer);
}

}  // namespace
}  // namespace tolvane::crash

int main(int argc, char** argv) {
  try {
    return tolvane::crash::main_checked(argc, argv);
  } catch (const std::exception& e) {
    tolvane::crash::fail(e.what());
  }
}

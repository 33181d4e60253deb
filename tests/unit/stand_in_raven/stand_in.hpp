#pragma once
// Starting the stand-in Raven on copies of the fixture models, and reading what it left.
#include "support/paths.hpp"
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing::stand_in {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces the first `from` in a file by `to`; false when the file has no `from`.
inline bool edit(const fs::path& p, const std::string& from, const std::string& to) {
  auto text = read_text(p);
  auto at = text.find(from);
  if (at == std::string::npos) return false;
  write_text(p, text.replace(at, from.size(), to));
  return true;
}

inline void append(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::app) << "\n" << text << "\n"; }

// A writable copy of a fixture model folder.
inline fs::path copy_model(const fs::path& fixture, const fs::path& into) {
  auto target = into / fixture.filename();
  fs::copy(fixture, target, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(target))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  return target;
}

struct Started {
  pid_t pid = -1;
  fs::path out, err;
};

struct Ended {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out, err;
};

// Starts the stand-in in `cwd` with `args`, standard input from /dev/null and the two
// output streams into files beside `logs`. The environment is the test's own.
// With `own_group` the child leads a process group of its own, as the run hub starts it.
inline Started start(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& logs,
                     bool own_group = false) {
  Started s{-1, logs / "stdout.txt", logs / "stderr.txt"};
  std::vector<std::string> all{TOLVANE_STAND_IN_RAVEN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  s.pid = ::fork();
  if (s.pid == 0) {
    if (own_group) ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return s;
}

inline Ended wait(const Started& s) {
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  Ended e;
  e.exited = WIFEXITED(status);
  e.exit_code = e.exited ? WEXITSTATUS(status) : -1;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  e.out = read_text(s.out);
  e.err = read_text(s.err);
  return e;
}

inline Ended run(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& logs) {
  return wait(start(cwd, args, logs));
}

// The data rows of a CSV file: the header, then every other line.
struct Csv {
  std::string header;
  std::vector<std::vector<std::string>> rows;
};

inline std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) out.push_back(cell);
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

inline Csv read_csv(const fs::path& p) {
  Csv csv;
  auto lines = lines_of(read_text(p));
  if (lines.empty()) return csv;
  csv.header = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) csv.rows.push_back(cells(lines[i]));
  return csv;
}

}  // namespace tolvane::testing::stand_in

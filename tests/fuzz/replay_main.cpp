// Replays inputs through a fuzz target without the fuzzing engine: CTest runs every target
// over its seeds and its regression inputs in the ordinary build, so a finding once fixed
// stays fixed.
//
//   fuzz_<name> [--list] <seed list file> [file or folder ...]
//
// The seed list names one source per line: a path (relative to the fixtures folder, or to
// the checkout when it starts with "tests/"), optionally followed by a space and a file-name
// suffix; a folder stands for every file under it whose name ends with the suffix. Blank
// lines and lines starting with '#' are skipped. Fixture sources are skipped where the
// fixtures are absent. --list prints the files instead of replaying them (scripts/fuzz.sh
// seeds each target's corpus from it).
#include "support/paths.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

fs::path fixtures_dir() { return tolvane::testing::shared_dir() / "fixtures"; }

void add_files(const fs::path& path, const std::string& suffix, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    out.push_back(path);
    return;
  }
  if (!fs::is_directory(path, ec)) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    if (suffix.empty() || (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
      out.push_back(it->path());
  }
}

std::vector<fs::path> seed_files(const fs::path& list) {
  std::vector<fs::path> out;
  std::ifstream in(list);
  if (!in) {
    std::cerr << "cannot read seed list " << list << "\n";
    std::exit(2);
  }
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string where, suffix;
    words >> where >> suffix;
    fs::path base = where.starts_with("tests/") ? fs::path(tolvane::testing::tests_source_dir()).parent_path() : fixtures_dir();
    add_files(base / where, suffix, out);
  }
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  bool list_only = argc > 1 && std::string(argv[1]) == "--list";
  int first = list_only ? 2 : 1;
  if (argc <= first) {
    std::cerr << "usage: " << argv[0] << " [--list] <seed list> [file or folder ...]\n";
    return 2;
  }
  auto files = seed_files(argv[first]);
  for (int i = first + 1; i < argc; ++i) add_files(argv[i], "", files);
  if (list_only) {
    for (const auto& f : files) std::cout << f.string() << "\n";
    return 0;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& f : files) {
    auto bytes = file_bytes(f);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << "replayed " << files.size() << " inputs\n";
  return 0;
}

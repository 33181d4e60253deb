#pragma once
// Small file helpers for the settings tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tolvane::testing {

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shell script with the given body, executable unless a mode says otherwise.
inline std::filesystem::path write_script(const std::filesystem::path& p, std::string_view body,
                                          mode_t mode = 0755) {
  write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(p.c_str(), mode);
  return p;
}

// A link to a stand-in engine under a name that picks its behaviour ("raven-ok").
inline std::filesystem::path stand_in_link(const std::filesystem::path& dir, const std::string& name,
                                           const char* stand_in) {
  auto link = dir / name;
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(stand_in, link);
  return link;
}

}  // namespace tolvane::testing

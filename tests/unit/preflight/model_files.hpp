#pragma once
// Small helpers for building and breaking model folders on disk.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace preflight_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the one occurrence of `from` in the file, keeping every other byte.
inline void replace_once(const fs::path& path, std::string_view from, std::string_view to) {
  std::string text = read_file(path);
  std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
    throw std::runtime_error("expected exactly one '" + std::string(from) + "' in " + path.string());
  text.replace(at, from.size(), to);
  write_file(path, text);
}

}  // namespace preflight_test

#pragma once
// What the fuzz targets share: the input as text, quiet logs, one scratch folder per
// process for readers that take a path, and JSON compared as a save and a read keep it.
#include "core/logging.hpp"

#include <boost/json/value.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tolvane::fuzz {

// Equal, doubles within a few units in the last place: Boost 1.81's JSON reader does not
// round every long decimal to the nearest double, so a number saved and read again may
// move by one. A number past the double range reads as infinity, which JSON cannot hold:
// it is saved as null.
inline bool same_json(const boost::json::value& a, const boost::json::value& b) {
  auto infinite = [](const boost::json::value& v) { return v.is_double() && !std::isfinite(v.get_double()); };
  if ((infinite(a) && b.is_null()) || (a.is_null() && infinite(b))) return true;
  if (a.is_double() && b.is_double()) {
    double x = a.get_double(), y = b.get_double();
    return x == y || std::fabs(x - y) <= 4 * std::fabs(std::nextafter(x, y) - x);
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_object()) {
    const auto &oa = a.get_object(), &ob = b.get_object();
    if (oa.size() != ob.size()) return false;
    for (auto ia = oa.begin(), ib = ob.begin(); ia != oa.end(); ++ia, ++ib)
      if (ia->key() != ib->key() || !same_json(ia->value(), ib->value())) return false;
    return true;
  }
  if (a.is_array()) {
    const auto &aa = a.get_array(), &ab = b.get_array();
    if (aa.size() != ab.size()) return false;
    for (std::size_t i = 0; i < aa.size(); ++i)
      if (!same_json(aa[i], ab[i])) return false;
    return true;
  }
  return a == b;
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Millions of inputs must not each leave a warning on the console.
inline void quiet_logs() {
  static const bool installed = tolvane::logging::install("off");
  (void)installed;
}

// A private folder, removed when the process ends: in memory where the system has such a
// folder (the state writers sync every file they replace), else in the temporary folder.
inline const std::filesystem::path& scratch_dir() {
  struct Scratch {
    std::filesystem::path path;
    Scratch() {
      std::error_code ec;
      std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                       ? std::filesystem::path("/dev/shm")
                                       : std::filesystem::temp_directory_path();
      std::string pattern = (base / "tolvane-fuzz-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Scratch scratch;
  return scratch.path;
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace tolvane::fuzz

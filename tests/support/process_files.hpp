#pragma once
// Reading another process's files under /proc.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvane::testing {

// The text of a file under /proc/<pid>/, empty once the process is gone: a process may end
// between the listing of /proc and the read, which then fails with ESRCH. Copying through
// the stream's buffer turns that failure into an empty text instead of an exception.
inline std::string process_file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();
  return out.str();
}

}  // namespace tolvane::testing

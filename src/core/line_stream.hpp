#pragma once
// A text file's lines read a chunk at a time: a model's forcing files run to gigabytes, and
// a reader that needs some of their lines then holds a chunk of them, not the file.
#include "core/file_env.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tolvane::files {

// A line longer than this is cut to it; the rest of it is passed over.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 20;

// Calls `on_line` with each line of the file, without its LF and a CR before it, until it
// returns false. False when the file cannot be opened or read, or is not a regular file
// (a pipe is not waited for). Stops with the program (runtime_stop) between chunks.
bool for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view)>& on_line);
// The same, the file opened through `env` (Env::open_read): its errors, or Io naming the
// file when a read fails, instead of false.
void for_each_line(Env& env, const std::filesystem::path& path, const std::function<bool(std::string_view)>& on_line);

}  // namespace tolvane::files

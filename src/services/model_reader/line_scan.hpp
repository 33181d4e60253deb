#pragma once
// Reading a model file's command lines without holding the file: forcing files run to
// gigabytes, and the model reader needs only the lines that start with ":".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tolvane::model_reader {

struct ScanResult {
  bool opened = false;
  bool byte_order_mark = false;  // the file starts with EF BB BF
  std::uint64_t size = 0;        // bytes read
  std::size_t lines = 0;         // lines read; a line ending at the very end starts none
};

// One command line: its number (from 1), its text without the line ending (a byte-order
// mark at the start of the file left out), and where it starts in the file. Return false
// to stop the scan.
using CommandLine = std::function<bool(std::size_t number, std::string_view line, std::uint64_t offset)>;

// Calls `on_command` for each line whose first character other than blanks is ":".
// Longer lines than a command can be are cut to their first 8 KiB, so that a file without
// line breaks costs no more memory than one that has them.
ScanResult scan_command_lines(const std::filesystem::path& path, const CommandLine& on_command);

}  // namespace tolvane::model_reader

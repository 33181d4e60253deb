#pragma once
// The state files the crash driver kills writers of: for each, how to prepare a store, how
// to write one of two known versions through the program's own writer, and how the program
// reads the file back.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::crash {

// Writes version 0 (the old content) or 1 (the new one) of the state file.
using WriteVersion = std::function<void(int version)>;

struct StateWriter {
  std::string_view name;
  // Creates what the writes need under the root (a project, folders); runs once.
  std::function<void(const std::filesystem::path& root)> prepare;
  // Opens the stores under a prepared root, as a fresh start of the program would.
  std::function<WriteVersion(const std::filesystem::path& root)> open;
  // The file the writes replace.
  std::function<std::filesystem::path(const std::filesystem::path& root)> target;
  // The state as the program reads it at start, as comparable text; throws when the
  // program cannot read it.
  std::function<std::string(const std::filesystem::path& root)> read_back;
};

const std::vector<StateWriter>& state_writers();
const StateWriter* find_writer(std::string_view name);

}  // namespace tolvane::crash

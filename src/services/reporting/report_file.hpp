#pragma once
// A report document written as its report file, in any of the four formats, the way
// generation stores it: never seen half-written under its own name.
#include "services/report_documents/document.hpp"
#include "services/report_documents/report_types.hpp"

#include <cstdint>
#include <filesystem>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::reporting {

// Writes the document at `target` and gives the size of the written file. PDF, Word and
// Markdown go through the atomic write; a presentation is built in a working folder of the
// temporary naming beside the target (its chart pictures with it), copied onto the target
// and the folder removed. Throws the
// writer's AppError, or Io when the file cannot be written, moved into place or measured;
// only in the last case is the report left in place.
// Every change goes through `env`.
std::uintmax_t write_report_file(files::Env& env, const report_documents::Document& document,
                                 report_documents::Format format, const std::filesystem::path& target);

}  // namespace tolvane::reporting

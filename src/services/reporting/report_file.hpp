#pragma once
// A report document written as its report file, in any of the four formats, the way
// generation stores it: never seen half-written under its own name.
#include "services/report_documents/document.hpp"
#include "services/report_documents/report_types.hpp"

#include <cstdint>
#include <filesystem>

namespace tolvane::reporting {

// ".{name}.tmp" beside the report: where a presentation is written before it is renamed
// onto its report name.
std::filesystem::path presentation_temporary(const std::filesystem::path& target);

// Writes the document at `target` and gives the size of the written file. PDF, Word and
// Markdown go through the atomic write; a presentation is written at its temporary name
// (its chart pictures beside it, removed again) and renamed onto the target. Throws the
// writer's AppError, or Io when the file cannot be written, moved into place or measured;
// only in the last case is the report left in place.
std::uintmax_t write_report_file(const report_documents::Document& document, report_documents::Format format,
                                 const std::filesystem::path& target);

}  // namespace tolvane::reporting

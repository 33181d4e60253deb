#pragma once
// A report as a PowerPoint presentation of 10 x 7.5 inch slides: a title slide (with the
// document's notice in a box), the slides of each section that has text (its texts, facts,
// notices and tables as real tables under their numbered captions, over as many slides as
// they need, so that each fits when opened), each followed by one slide per chart of the
// section, its picture between its numbered title and its legend and caption.
#include "services/report_documents/document.hpp"

#include <filesystem>
#include <string>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::report_documents {

// The text of a section's slides, block by block in lines: texts and notes as they are,
// "label: value" facts, a table's caption, header and rows cell by cell, nothing for charts.
std::string slide_text(const Section& section);

// Writes the presentation at `path`. The chart pictures are written beside it first
// (write_chart_images) and removed again before this returns, whatever happens. Throws
// the pictures' AppError unchanged, and AppError (Internal) with libzip's text when the
// presentation cannot be written.
void pptx(files::Env& env, const Document& document, const std::filesystem::path& path);

}  // namespace tolvane::report_documents

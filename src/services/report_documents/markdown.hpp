#pragma once
// A report as one Markdown text: headings, paragraphs, quoted notes, notices quoted in bold,
// bulleted facts, pipe tables under their numbered captions, and a numbered one-line
// description in place of each chart.
#include "services/report_documents/document.hpp"

#include <string>
#include <string_view>

namespace tolvane::report_documents {

std::string markdown(const Document& document);

// A name or value as Markdown text that reads as itself: no tag, link, emphasis or code of
// the text survives; `one_line` keeps it on one line (a cell, heading or list item).
std::string markdown_text(std::string_view text, bool one_line = false);

}  // namespace tolvane::report_documents

#pragma once
// A report as one Markdown text: headings, paragraphs, quoted notes, notices quoted in bold,
// bulleted facts, pipe tables under their numbered captions, and a numbered one-line
// description in place of each chart.
#include "services/report_documents/document.hpp"

#include <string>

namespace tolvane::report_documents {

std::string markdown(const Document& document);

}  // namespace tolvane::report_documents

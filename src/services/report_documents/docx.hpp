#pragma once
// A report as a Word document: a bold title, a muted subtitle, then per section a bold
// heading and its blocks (plain and muted paragraphs, two-column fact tables, tables with a
// bold header row, charts as a bold title, the chart picture, its legend and caption), each
// block followed by an empty paragraph. No page, heading or numbering settings of its own.
#include "services/report_documents/document.hpp"

#include <string>

namespace tolvane::report_documents {

// How large a chart picture stands in the document: 6 x 2.75 inches, in EMU.
inline constexpr std::int64_t kDocxPictureWidth = 5486400;
inline constexpr std::int64_t kDocxPictureHeight = 2514600;

// The bytes of the .docx package. Throws the chart picture's AppError unchanged, and
// AppError (Internal) with libzip's text when the package cannot be built.
std::string docx(const Document& document);

}  // namespace tolvane::report_documents

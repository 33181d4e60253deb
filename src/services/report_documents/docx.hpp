#pragma once
// A report as a Word document in Word's built-in styles: the title, the subtitle and the
// document's notice in a ruled box, then per section a "Heading 1" and its blocks (plain
// and muted paragraphs, "Heading 2" subheadings, notices, two-column fact tables, tables
// under a numbered caption with a bold header row repeated on each page, charts as the
// picture under which stand its numbered caption, legend and range), each block followed by
// an empty paragraph; on every page a footer with the document's footer text and
// "Page n of m".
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

#pragma once
// A report section as PowerPoint slides: its blocks as pieces (text lines, notices,
// subheadings, tables under their captions) laid down the body box of as many slides as
// they need.
#include "services/report_documents/document.hpp"
#include "services/report_documents/pptx_slide.hpp"

#include <deque>
#include <string>
#include <vector>

namespace tolvane::report_documents::detail {

// What a section's slides are made of: lines of text, a notice, a subheading, or a table's
// rows (its header first) under its caption.
struct SlidePiece {
  enum class Kind { Text, Notice, Subheading, Table } kind = Kind::Text;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> table;
  bool header = false;  // the table's first row is its header
  std::string caption;  // "Table 2. Fit by gauge"
};

// The section's blocks as pieces, its tables numbered by `captions`.
std::vector<SlidePiece> slide_pieces(const Section& section, Captions& captions);
// Whether any piece has a line or a cell with text.
bool has_text(const std::vector<SlidePiece>& pieces);
// The section's slides after `slides`: what does not fit starts a slide of its own
// ("(continued)"), text longer than a slide is split between its lines, and a table longer
// than the room left goes on over the next slides under its caption and header, with a line
// under each part saying how many rows follow.
void add_section_slides(std::deque<Slide>& slides, const Section& section, const std::vector<SlidePiece>& pieces);

}  // namespace tolvane::report_documents::detail

#include "services/report_documents/markdown.hpp"

#include "core/text.hpp"

namespace tolvane::report_documents {

namespace {

// A table cell or heading with its vertical bars escaped; nothing else is.
void append_cell(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
}

void append_table_line(std::string& out, const std::vector<std::string>& cells) {
  out += "| ";
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k) out += " | ";
    append_cell(out, cells[k]);
  }
  out += " |\n";
}

struct MarkdownBlockWriter {
  std::string& out;

  void operator()(const Block::Text& b) const { out += b.text + "\n\n"; }
  void operator()(const Block::Note& b) const { out += "> " + b.text + "\n\n"; }
  void operator()(const Block::Facts& b) const {
    for (const auto& [label, value] : b.items) out += "- **" + label + ":** " + value + "\n";
    out += "\n";
  }
  void operator()(const Block::Table& b) const {
    append_table_line(out, b.columns);
    out += "|";
    for (std::size_t k = 0; k < b.columns.size(); ++k) out += " --- |";
    out += "\n";
    for (const auto& row : b.rows) append_table_line(out, row);
    out += "\n";
  }
  void operator()(const Chart& c) const {
    out += "_Chart: " + c.title() + " (" + c.y_label() + " vs " + c.x_label() + "; " +
           text::join(c.series(), ", ", &ChartSeries::label) +
           "). Charts are drawn in the PDF, Word and PowerPoint versions._\n\n";
  }
};

}  // namespace

std::string markdown(const Document& document) {
  std::string out = "# " + document.title + "\n\n";
  if (!document.subtitle.empty()) out += "_" + document.subtitle + "_\n\n";
  for (const auto& section : document.sections) {
    out += "## " + section.heading + "\n\n";
    for (const auto& block : section.blocks) std::visit(MarkdownBlockWriter{out}, block.content);
  }
  return out;
}

}  // namespace tolvane::report_documents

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

// Every line of the text quoted, in bold: a notice stands apart from the text around it.
void append_notice(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const auto line = text::trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    out += line.empty() ? ">\n" : "> **" + std::string(line) + "**\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += "\n";
}

struct MarkdownBlockWriter {
  std::string& out;
  Captions& captions;
  const Section& section;

  void operator()(const Block::Text& b) const { out += b.text + "\n\n"; }
  void operator()(const Block::Note& b) const { out += "> " + b.text + "\n\n"; }
  void operator()(const Block::Facts& b) const {
    for (const auto& [label, value] : b.items) out += "- **" + label + ":** " + value + "\n";
    out += "\n";
  }
  void operator()(const Block::Table& b) const {
    // Nothing to show: no table, as in the other formats.
    const auto caption = captions.table(b, section);
    if (!caption) return;
    out += "**" + caption->label() + ".** " + caption->text + "\n\n";
    append_table_line(out, b.columns);
    out += "|";
    for (std::size_t k = 0; k < b.columns.size(); ++k) out += " --- |";
    out += "\n";
    for (const auto& row : b.rows) append_table_line(out, row);
    out += "\n";
  }
  void operator()(const Chart& c) const {
    const Caption caption = captions.figure(c);
    out += "**" + caption.label() + ".** " + caption.text + " (" + c.y_label() + " vs " + c.x_label() + "; " +
           text::join(c.series(), ", ", &ChartSeries::label) +
           "). _Charts are drawn in the PDF, Word and PowerPoint versions._\n\n";
  }
  void operator()(const Block::Heading& b) const { out += "### " + b.text + "\n\n"; }
  void operator()(const Block::Notice& b) const { append_notice(out, b.text); }
};

}  // namespace

std::string markdown(const Document& document) {
  std::string out = "# " + document.title + "\n\n";
  if (!document.subtitle.empty()) out += "_" + document.subtitle + "_\n\n";
  if (!document.notice.empty()) append_notice(out, document.notice);
  Captions captions;
  for (const auto& section : document.sections) {
    out += "## " + section.heading + "\n\n";
    for (const auto& block : section.blocks) std::visit(MarkdownBlockWriter{out, captions, section}, block.content);
  }
  return out;
}

}  // namespace tolvane::report_documents

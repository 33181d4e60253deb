#include "services/report_documents/markdown.hpp"

#include "core/text.hpp"

namespace tolvane::report_documents {

namespace {

// Whether the characters from `at` open a list item ("12. ", "3) ") at the start of a line.
bool opens_numbered_item(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end > at && end < text.size() && (text[end] == '.' || text[end] == ')') &&
         (end + 1 == text.size() || text[end + 1] == ' ' || text[end + 1] == '\t' || text[end + 1] == '\n');
}

void append_cell(std::string& out, const std::string& text) { out += markdown_text(text, true); }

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
    out += line.empty() ? ">\n" : "> **" + markdown_text(line) + "**\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += "\n";
}

struct MarkdownBlockWriter {
  std::string& out;
  Captions& captions;
  const Section& section;

  void operator()(const Block::Text& b) const { out += markdown_text(b.text) + "\n\n"; }
  void operator()(const Block::Note& b) const { out += "> " + markdown_text(b.text) + "\n\n"; }
  void operator()(const Block::Facts& b) const {
    for (const auto& [label, value] : b.items) out += "- **" + markdown_text(label, true) + ":** " + markdown_text(value, true) + "\n";
    out += "\n";
  }
  void operator()(const Block::Table& b) const {
    // Nothing to show: no table, as in the other formats.
    const auto caption = captions.table(b, section);
    if (!caption) return;
    out += "**" + caption->label() + ".** " + markdown_text(caption->text, true) + "\n\n";
    append_table_line(out, b.columns);
    out += "|";
    for (std::size_t k = 0; k < b.columns.size(); ++k) out += " --- |";
    out += "\n";
    for (const auto& row : b.rows) append_table_line(out, row);
    out += "\n";
  }
  void operator()(const Chart& c) const {
    const Caption caption = captions.figure(c);
    const auto label = [](const ChartSeries& s) { return markdown_text(s.label, true); };
    out += "**" + caption.label() + ".** " + markdown_text(caption.text, true) + " (" + markdown_text(c.y_label(), true) + " vs " +
           markdown_text(c.x_label(), true) + "; " + text::join(c.series(), ", ", label) + "). " +
           markdown_text(c.caption(), true) + ". _Charts are drawn in the PDF, Word and PowerPoint versions._\n\n";
  }
  void operator()(const Block::Heading& b) const { out += "### " + markdown_text(b.text, true) + "\n\n"; }
  void operator()(const Block::Notice& b) const { append_notice(out, b.text); }
};

}  // namespace

// Names and values come from users' files: every character that could start Markdown syntax
// or HTML is written so that it reads as itself. `<`, `>` and `&` become entities (no tag,
// autolink or entity of the text survives); emphasis, code, link and table characters take a
// backslash, and so do the characters that open a heading, list or rule at the start of a
// line (a tilde and a line's first "=" become entities). A line feed stays one, except where `one_line` keeps a cell or heading whole.
std::string markdown_text(std::string_view text, bool one_line) {
  std::string out;
  out.reserve(text.size());
  // A cell, heading or label never stands at the start of a line.
  bool line_start = !one_line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      out += one_line ? ' ' : c;
      line_start = !one_line;
      continue;
    }
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      continue;
    }
    const bool opens_line = line_start && (c == '#' || c == '+' || c == '-');
    if (line_start && opens_numbered_item(text, i)) {
      while (text[i] >= '0' && text[i] <= '9') out += text[i++];
      out += '\\';
      out += text[i];
      line_start = false;
      continue;
    }
    const bool line_start_was = line_start;
    line_start = false;
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      // Not every dialect takes a backslash before these two.
      case '~': out += "&#126;"; break;
      case '=': out += line_start_was ? "&#61;" : "="; break;
      case '\\': case '`': case '*': case '_': case '[': case ']': case '|':
        out += '\\';
        out += c;
        break;
      default:
        if (opens_line) out += '\\';
        out += c;
    }
  }
  return out;
}

std::string markdown(const Document& document) {
  std::string out = "# " + markdown_text(document.title, true) + "\n\n";
  if (!document.subtitle.empty()) out += "_" + markdown_text(document.subtitle, true) + "_\n\n";
  if (!document.notice.empty()) append_notice(out, document.notice);
  Captions captions;
  for (const auto& section : document.sections) {
    out += "## " + markdown_text(section.heading, true) + "\n\n";
    for (const auto& block : section.blocks) std::visit(MarkdownBlockWriter{out, captions, section}, block.content);
  }
  return out;
}

}  // namespace tolvane::report_documents

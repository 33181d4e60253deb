/*
 * Turns a report section into slides in two steps. First the section's blocks are visited in order
 * and gathered into pieces, with table captions drawn from a Captions object the caller shares.
 * Then the pieces are laid down the body box by a vertical cursor, which moves below each box and
 * returns to the top when a new slide opens. Each kind of piece decides for itself whether it
 * moves on whole or is split.
 */
#include "services/report_documents/pptx_sections.hpp"

#include "core/text.hpp"

#include <variant>

namespace tolvane::report_documents::detail {

namespace {

struct SlidePieces {
  std::vector<SlidePiece>& pieces;
  Captions& captions;
  const Section& section;
  // Consecutive texts, notes and facts join one Text piece and so share boxes. Charts and empty
  // tables add no piece, so the texts on either side of them join too.
  std::vector<std::string>& text() {
    if (pieces.empty() || pieces.back().kind != SlidePiece::Kind::Text) pieces.emplace_back();
    return pieces.back().lines;
  }
  void operator()(const Block::Text& b) { text().push_back(b.text); }
  void operator()(const Block::Note& b) { text().push_back(b.text); }
  void operator()(const Block::Facts& b) {
    for (const auto& [label, value] : b.items) text().push_back(label + ": " + value);
  }
  void operator()(const Block::Table& b) {
    SlidePiece piece{SlidePiece::Kind::Table};
    piece.header = !b.columns.empty();
    if (piece.header) piece.table.push_back(b.columns);
    for (const auto& row : b.rows)
      if (!row.empty()) piece.table.push_back(row);
    // Leaves before captions.table is called, so a table with neither columns nor filled rows asks
    // for no caption.
    if (piece.table.empty()) return;
    if (const auto caption = captions.table(b, section)) piece.caption = caption->full();
    pieces.push_back(std::move(piece));
  }
  void operator()(const Chart&) {}
  void operator()(const Block::Heading& b) { pieces.push_back({SlidePiece::Kind::Subheading, {b.text}}); }
  void operator()(const Block::Notice& b) { pieces.push_back({SlidePiece::Kind::Notice, {b.text}}); }
};

// The slides of one section, laid down the body box (see add_section_slides).
class SectionSlides {
 public:
  SectionSlides(std::deque<Slide>& slides, const Section& section) : slides_(slides), section_(section) { open(); }

  // Notice and subheading pieces must hold at least one line, as slide_pieces builds them; only
  // the first is read.
  void add(const SlidePiece& piece) {
    switch (piece.kind) {
      case SlidePiece::Kind::Table: return table(piece);
      case SlidePiece::Kind::Notice: return notice(piece.lines.front());
      case SlidePiece::Kind::Subheading: return subheading(piece.lines.front());
      case SlidePiece::Kind::Text: return text(piece.lines);
    }
  }

 private:
  static constexpr int kBottom = kBodyBox.top + kBodyBox.height;
  static constexpr int kNoteHeight = 26;
  static constexpr std::size_t kLeadRows = 3;

  void open() {
    // The pointer stays good while slides are added, because a deque's emplace_back does not move
    // its elements.
    slide_ = &slides_.emplace_back();
    const std::string heading = opened_++ == 0 ? section_.heading : section_.heading + " (continued)";
    // Measured anew for each slide, since " (continued)" lengthens the heading and may call for a
    // smaller size.
    const int size = size_to_fit(heading, kHeadingBox, {kHeadingSize, 2400, 2000, 1800, 1600, 1400}, true);
    slide_->text_box(kHeadingBox, heading, size, true);
    top_ = kBodyBox.top;
  }
  bool at_top() const { return top_ == kBodyBox.top; }
  // Starts a new slide unless `height` fits below the cursor (or the slide is still empty).
  void keep(int height) {
    // The bottom edge itself still fits: with the cursor at 600, a height of 90 ends at 690 and
    // stays, 91 opens a slide.
    if (top_ + height > kBottom && !at_top()) open();
  }

  void text(const std::vector<std::string>& lines) {
    std::string text;
    int height = 0;
    const auto flush = [&] {
      if (text.empty()) return;
      slide_->text_box({kBodyBox.left, top_, kBodyBox.width, height}, text, kBodySize);
      top_ += height + kGap;
      text.clear();
      height = 0;
    };
    for (const auto& line : lines) {
      const int h = text_height({line});
      // Eighteen single lines of 30 take 540 of the 560 available, so a nineteenth goes to the
      // next slide. A line too tall for an empty slide is set there anyway, rather than leaving a
      // blank slide before it.
      if (top_ + height + h > kBottom && (height > 0 || !at_top())) {
        // Must come before open(), which changes both the slide and the cursor that the pending
        // box is placed by.
        flush();
        open();
      }
      text += (text.empty() ? "" : "\n") + line;
      height += h;
    }
    flush();
  }

  void notice(const std::string& line) {
    const int height = text_height({line}) + 2 * kGap;
    keep(height);
    slide_->text_box({kBodyBox.left, top_, kBodyBox.width, height}, line, kBodySize, true, true);
    top_ += height + kGap;
  }

  // A subheading goes with at least one line of what follows it.
  void subheading(const std::string& line) {
    const int height = text_height({line});
    keep(height + kLineHeight);
    slide_->text_box({kBodyBox.left, top_, kBodyBox.width, height}, line, kBodySize, true);
    top_ += height;
  }

  void table(const SlidePiece& piece) {
    // Widths are worked out once from all rows, so the columns keep their places on every slide
    // the table runs over.
    const auto widths = column_widths(piece.table, piece.header, kBodyBox.width);
    std::vector<int> heights;
    for (std::size_t r = 0; r < piece.table.size(); ++r)
      heights.push_back(row_height(piece.table[r], piece.header && r == 0, widths));
    const std::size_t first_body = piece.header ? 1 : 0;
    const int header = piece.header ? heights.front() : 0;
    const int caption = piece.caption.empty() ? 0 : kCaptionHeight;
    std::size_t next = first_body;
    bool continued = false;
    // The second condition lets a table with a header and no rows through once, to draw its
    // header.
    while (next < piece.table.size() || (next == first_body && piece.table.size() == first_body)) {
      // The caption, the header and the next three rows (with the count of the rest under
      // them) stand together.
      int lead = caption + header;
      for (std::size_t r = next; r < piece.table.size() && r < next + kLeadRows; ++r) lead += heights[r];
      if (next + kLeadRows < piece.table.size()) lead += kGap / 2 + kNoteHeight;
      keep(lead);
      if (caption) {
        const std::string text = continued ? piece.caption + " (continued)" : piece.caption;
        slide_->text_box({kBodyBox.left, top_, kBodyBox.width, kCaptionHeight}, text, kCaptionSize, true);
        top_ += caption;
      }
      std::vector<std::vector<std::string>> rows;
      std::vector<int> row_heights;
      if (piece.header) {
        rows.push_back(piece.table.front());
        row_heights.push_back(header);
      }
      int used = header;
      const std::size_t start = next;
      for (; next < piece.table.size(); ++next) {
        // Room is kept for the line that says how many rows follow.
        const int room = kBottom - top_ - (next + 1 < piece.table.size() ? kGap / 2 + kNoteHeight : 0);
        // A part's first row is taken however tall it is, so every pass moves on and the loop
        // ends. From the top of a slide, with a caption and rows of 26, twenty body rows split
        // into 18 and 2: the header and 18 rows use 494 of 501, and one more would need 520.
        if (used + heights[next] > room && next > start) break;
        rows.push_back(piece.table[next]);
        row_heights.push_back(heights[next]);
        used += heights[next];
      }
      slide_->table({kBodyBox.left, top_, kBodyBox.width, used}, rows, piece.header, widths, row_heights, kTableSize);
      top_ += used + kGap / 2;
      if (next >= piece.table.size()) break;
      const std::size_t left = piece.table.size() - next;
      slide_->text_box({kBodyBox.left, top_, kBodyBox.width, kNoteHeight},
                       "\u2026 " + std::to_string(left) + (left == 1 ? " more row" : " more rows") + " on the next slide",
                       kCaptionSize);
      open();
      continued = true;
    }
    // With the half gap added under the last part, this makes a full gap before the next piece.
    top_ += kGap / 2;
  }

  std::deque<Slide>& slides_;
  const Section& section_;
  Slide* slide_ = nullptr;
  int top_ = kBodyBox.top;
  std::size_t opened_ = 0;
};

}  // namespace

std::vector<SlidePiece> slide_pieces(const Section& section, Captions& captions) {
  std::vector<SlidePiece> pieces;
  SlidePieces collect{pieces, captions, section};
  for (const auto& block : section.blocks) std::visit(collect, block.content);
  return pieces;
}

// Captions are not looked at, but a fact with an empty label and value still counts through its
// colon.
bool has_text(const std::vector<SlidePiece>& pieces) {
  for (const auto& piece : pieces) {
    for (const auto& line : piece.lines)
      if (!text::trim(line).empty()) return true;
    for (const auto& row : piece.table)
      for (const auto& cell : row)
        if (!text::trim(cell).empty()) return true;
  }
  return false;
}

// The first slide is opened before any piece is added, so an empty list still yields a slide with
// the heading alone.
void add_section_slides(std::deque<Slide>& slides, const Section& section, const std::vector<SlidePiece>& pieces) {
  SectionSlides out(slides, section);
  for (const auto& piece : pieces) out.add(piece);
}

}  // namespace tolvane::report_documents::detail

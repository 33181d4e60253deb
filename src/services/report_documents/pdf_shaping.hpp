#pragma once
// A line of PDF text set as glyphs: each character drawn from DejaVu Sans or, where it has no
// glyph, from the fallback font (or written as its code point, "[U+1FAE0]", where neither
// has one); runs in other scripts shaped with HarfBuzz (Arabic letters joined, marks placed)
// and ordered with FriBidi, so that right-to-left text is drawn as it reads and each glyph
// still reads back as the characters it stands for.
#include "services/report_documents/pdf_font.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents::detail {

// One glyph along a line; widths in thousandths of the font size.
struct PlacedGlyph {
  std::uint16_t glyph = 0;
  float advance = 0;
  float x_offset = 0;
  std::u32string text;  // the characters it stands for; empty for the rest of a cluster
};

enum class FontRole : std::uint8_t { Main, Fallback };

// Glyphs of one font, left to right.
struct GlyphRun {
  FontRole font = FontRole::Main;
  std::vector<PlacedGlyph> glyphs;
};

class TextShaper {
 public:
  explicit TextShaper(const FontPair& fonts);
  ~TextShaper();
  TextShaper(const TextShaper&) = delete;
  TextShaper& operator=(const TextShaper&) = delete;

  // Whether the line is drawn character by character from the main font: no character
  // needs shaping, reordering or another font.
  bool plain(std::u32string_view line, bool bold) const;
  // The line's runs in the order they are drawn, left to right.
  std::vector<GlyphRun> shape(std::u32string_view line, bool bold) const;
  // The line's width in thousandths of the font size.
  float width(std::u32string_view line, bool bold) const;

 private:
  struct Faces;
  const FontPair& fonts_;
  std::unique_ptr<Faces> faces_;
};

}  // namespace tolvane::report_documents::detail

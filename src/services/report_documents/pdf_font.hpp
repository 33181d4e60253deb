#pragma once
// A TrueType font embedded in the PDF reports: read from its file (its character map,
// advance widths and glyph outlines), and cut down to the glyphs one document uses, which
// are written as a composite font so that any character the font has prints as itself and
// reads back as itself (minus signs, subscripts, Greek letters).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::report_documents::detail {

class TrueTypeFont {
 public:
  // None when the file is missing or is not a TrueType font this reader understands.
  static std::optional<TrueTypeFont> load(const std::filesystem::path& file);
  static std::optional<TrueTypeFont> parse(std::string bytes);

  // The glyph of a character, 0 when the font has none.
  std::uint16_t glyph(char32_t c) const;
  // A glyph's advance in thousandths of the font size.
  float advance(std::uint16_t glyph) const;

  // What the font descriptor states, in thousandths of the font size.
  struct Metrics {
    int ascent = 0, descent = 0, cap_height = 0;
    int bbox[4] = {0, 0, 0, 0};
  };
  const Metrics& metrics() const { return metrics_; }
  const std::string& name() const { return name_; }
  // The whole file, for the text shaper.
  const std::string& bytes() const { return bytes_; }

  // A TrueType file holding the given glyphs, in that order, as glyphs 0, 1, 2, ... (the
  // glyphs that composite glyphs are built of are added after them); `used` starts with 0.
  std::string subset(std::vector<std::uint16_t>& used) const;

 private:
  struct Table {
    std::size_t offset = 0, length = 0;
  };
  std::string_view table(std::string_view tag) const;
  std::string_view glyph_data(std::uint16_t glyph) const;

  std::string bytes_;
  std::unordered_map<std::string, Table> tables_;
  std::uint16_t glyphs_ = 0;
  std::uint16_t units_per_em_ = 1000;
  std::uint16_t long_metrics_ = 0;
  bool long_offsets_ = false;
  std::vector<std::pair<char32_t, std::uint16_t>> cmap_;  // sorted by character
  Metrics metrics_;
  std::string name_;
};

// The glyphs one document shows in one font, numbered in the order first shown.
class FontSubset {
 public:
  explicit FontSubset(const TrueTypeFont& font) : font_(&font), used_{0}, unicode_{std::u32string()} {}

  // The code of the character in this subset, or none when the font lacks it.
  std::optional<std::uint16_t> code(char32_t c);
  // The code of a glyph the shaper chose, read back as `text` (the characters it stands
  // for; empty for a glyph that only adds to another's).
  std::uint16_t glyph_code(std::uint16_t glyph, const std::u32string& text);
  // A glyph's width in thousandths of the font size, as the file states it.
  int stated_width(std::uint16_t glyph) const { return static_cast<int>(font_->advance(glyph) + 0.5f); }
  // The width of a character in thousandths of the font size (that of "?" when it lacks it).
  float advance(char32_t c) const;
  bool used() const { return used_.size() > 1; }

  // The dictionaries and streams of the embedded font: the composite font at `font`, its
  // descendant, descriptor, font file and character map at `first` and the next three.
  struct Object {
    std::int32_t number;
    std::string body;    // a dictionary, or a stream's data
    bool stream;
    std::string extra;   // more entries of a stream's dictionary
  };
  std::vector<Object> objects(std::int32_t font, std::int32_t first, std::string_view tag) const;

 private:
  const TrueTypeFont* font_;
  std::vector<std::uint16_t> used_;
  std::vector<std::u32string> unicode_;
  std::unordered_map<char32_t, std::uint16_t> codes_;
  std::map<std::pair<std::uint16_t, std::u32string>, std::uint16_t> glyph_codes_;
};

// DejaVu Sans and DejaVu Sans Bold where they are installed, read once; null when either is
// missing. The fallback draws what DejaVu lacks (emoji, symbols), where it is installed.
struct FontPair {
  TrueTypeFont regular;
  TrueTypeFont bold;
  std::optional<TrueTypeFont> fallback = {};
};
const FontPair* installed_fonts();

// A text's width in DejaVu Sans (bold or not) in thousandths of its size, 650 a character
// where it is not installed: what a reader without Calibri shows instead, and wider than
// Calibri, so that a text sized by it fits in either.
float substitute_width(std::u32string_view text, bool bold);

}  // namespace tolvane::report_documents::detail

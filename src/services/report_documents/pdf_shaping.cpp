#include "services/report_documents/pdf_shaping.hpp"

#include "services/report_documents/pdf_objects.hpp"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

namespace tolvane::report_documents::detail {

namespace {

// A font as HarfBuzz reads it, at one unit a font unit.
class HbFont {
 public:
  explicit HbFont(const TrueTypeFont& font)
      : blob_(hb_blob_create(font.bytes().data(), static_cast<unsigned>(font.bytes().size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr)),
        face_(hb_face_create(blob_, 0)),
        font_(hb_font_create(face_)) {
    const unsigned upem = std::max(1u, hb_face_get_upem(face_));
    hb_font_set_scale(font_, static_cast<int>(upem), static_cast<int>(upem));
    thousandths_ = 1000.0f / static_cast<float>(upem);
  }
  ~HbFont() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
  }
  HbFont(const HbFont&) = delete;
  HbFont& operator=(const HbFont&) = delete;

  hb_font_t* get() const { return font_; }
  // Thousandths of the size per font unit.
  float thousandths() const { return thousandths_; }

 private:
  hb_blob_t* blob_;
  hb_face_t* face_;
  hb_font_t* font_;
  float thousandths_ = 1;
};

// Scripts that need joining, reordering or mark placement: Hebrew to Mongolian, and the
// Hebrew and Arabic presentation forms; and the marks that set a direction.
bool needs_shaping(char32_t c) {
  return (c >= 0x0590 && c <= 0x1DFF) || (c >= 0xFB1D && c <= 0xFEFC) || (c >= 0x200E && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Variation selectors choose among a character's looks; the fonts have one.
bool is_selector(char32_t c) { return c >= 0xFE00 && c <= 0xFE0F; }

// "[U+1FAE0]": a character no installed font can draw, named so that the reader knows what
// stands there.
std::u32string named(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "[U+%04X]", static_cast<unsigned>(c));
  std::u32string out;
  for (const char* p = buf; *p; ++p) out += static_cast<char32_t>(*p);
  return out;
}

struct Prepared {
  std::u32string chars;
  std::vector<FontRole> roles;
  bool plain = true;
};

Prepared prepare(std::u32string_view line, const TrueTypeFont& main, const std::optional<TrueTypeFont>& fallback) {
  Prepared out;
  for (char32_t c : line) {
    if (is_selector(c) || is_control(c)) {
      out.plain = false;
      continue;
    }
    if (needs_shaping(c)) out.plain = false;
    if (c < 0x20 || is_invisible(c) || main.glyph(c) != 0) {
      out.chars += c;
      out.roles.push_back(FontRole::Main);
    } else if (fallback && fallback->glyph(c) != 0) {
      out.chars += c;
      out.roles.push_back(FontRole::Fallback);
      out.plain = false;
    } else {
      const auto name = named(c);
      out.chars += name;
      out.roles.insert(out.roles.end(), name.size(), FontRole::Main);
      out.plain = false;
    }
  }
  return out;
}

// The embedding level of each character: 0 all through for text without a right-to-left one.
std::vector<FriBidiLevel> levels_of(const std::u32string& chars) {
  std::vector<FriBidiLevel> levels(chars.size(), 0);
  const auto n = static_cast<FriBidiStrIndex>(chars.size());
  std::vector<FriBidiChar> text(chars.begin(), chars.end());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  fribidi_get_bidi_types(text.data(), n, types.data());
  if (std::none_of(types.begin(), types.end(), [](FriBidiCharType t) { return FRIBIDI_IS_RTL(t) || FRIBIDI_IS_EXPLICIT(t); }))
    return levels;
  fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
  // The reports read left to right: a right-to-left name is a run within the line.
  FriBidiParType direction = FRIBIDI_PAR_LTR;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()) == 0)
    std::fill(levels.begin(), levels.end(), 0);
  return levels;
}

struct Span {
  std::size_t start = 0, end = 0;
  FriBidiLevel level = 0;
  FontRole role = FontRole::Main;
};

// Runs of one level and one font, in logical order.
std::vector<Span> spans_of(const Prepared& p, const std::vector<FriBidiLevel>& levels) {
  std::vector<Span> out;
  for (std::size_t k = 0; k < p.chars.size(); ++k) {
    if (out.empty() || out.back().level != levels[k] || out.back().role != p.roles[k])
      out.push_back({k, k, levels[k], p.roles[k]});
    out.back().end = k + 1;
  }
  return out;
}

// The runs from left to right: every sequence at or above each odd level reversed, the
// highest first.
void reorder(std::vector<std::pair<FriBidiLevel, GlyphRun>>& runs) {
  int highest = 0, lowest_odd = 1000;
  for (const auto& [level, run] : runs) {
    highest = std::max<int>(highest, level);
    if (level % 2) lowest_odd = std::min<int>(lowest_odd, level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level)
    for (std::size_t k = 0; k < runs.size();) {
      if (runs[k].first < level) {
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < runs.size() && runs[end].first >= level) ++end;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(k), runs.begin() + static_cast<std::ptrdiff_t>(end));
      k = end;
    }
}

// One run shaped by HarfBuzz, its glyphs left to right, each cluster's characters given to
// its first glyph in reading order.
GlyphRun shape_span(const HbFont& font, const std::u32string& chars, const Span& span) {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(chars.data()), static_cast<int>(chars.size()),
                      static_cast<unsigned>(span.start), static_cast<int>(span.end - span.start));
  hb_buffer_set_direction(buffer, span.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  hb_shape(font.get(), buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
  std::set<std::size_t> starts{span.end};
  for (unsigned g = 0; g < count; ++g) starts.insert(info[g].cluster);
  GlyphRun run{span.role, std::vector<PlacedGlyph>(count)};
  std::set<std::size_t> given;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned g = span.level % 2 ? count - 1 - k : k;  // reading order
    const std::size_t start = info[g].cluster;
    auto& glyph = run.glyphs[g];
    glyph.glyph = static_cast<std::uint16_t>(info[g].codepoint);
    glyph.advance = static_cast<float>(position[g].x_advance) * font.thousandths();
    glyph.x_offset = static_cast<float>(position[g].x_offset) * font.thousandths();
    if (given.insert(start).second) {
      for (std::size_t c = start; c < *starts.upper_bound(start); ++c)
        if (!is_invisible(chars[c])) glyph.text += chars[c];
      // Readers reverse a right-to-left run's characters as they read it, a ligature's too:
      // its characters are given in drawing order so that they read back in logical order.
      if (span.level % 2) std::reverse(glyph.text.begin(), glyph.text.end());
    }
  }
  hb_buffer_destroy(buffer);
  return run;
}

}  // namespace

struct TextShaper::Faces {
  HbFont regular, bold;
  std::optional<HbFont> fallback;
  explicit Faces(const FontPair& fonts) : regular(fonts.regular), bold(fonts.bold) {
    if (fonts.fallback) fallback.emplace(*fonts.fallback);
  }
};

TextShaper::TextShaper(const FontPair& fonts) : fonts_(fonts), faces_(std::make_unique<Faces>(fonts)) {}
TextShaper::~TextShaper() = default;

bool TextShaper::plain(std::u32string_view line, bool bold) const {
  const TrueTypeFont& main = bold ? fonts_.bold : fonts_.regular;
  for (char32_t c : line)
    if (needs_shaping(c) || is_selector(c) || (c >= 0x20 && !is_invisible(c) && main.glyph(c) == 0)) return false;
  return true;
}

std::vector<GlyphRun> TextShaper::shape(std::u32string_view line, bool bold) const {
  const Prepared prepared = prepare(line, bold ? fonts_.bold : fonts_.regular, fonts_.fallback);
  const auto levels = levels_of(prepared.chars);
  std::vector<std::pair<FriBidiLevel, GlyphRun>> runs;
  for (const auto& span : spans_of(prepared, levels)) {
    const HbFont& font = span.role == FontRole::Fallback ? *faces_->fallback : bold ? faces_->bold : faces_->regular;
    runs.emplace_back(span.level, shape_span(font, prepared.chars, span));
  }
  reorder(runs);
  std::vector<GlyphRun> out;
  for (auto& [level, run] : runs) out.push_back(std::move(run));
  return out;
}

float TextShaper::width(std::u32string_view line, bool bold) const {
  float total = 0;
  for (const auto& run : shape(line, bold))
    for (const auto& g : run.glyphs) total += g.advance;
  return total;
}

}  // namespace tolvane::report_documents::detail

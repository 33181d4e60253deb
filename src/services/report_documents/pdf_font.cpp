/*
 * Reads TrueType fonts from memory, looks up glyphs and widths in them, and writes the glyphs a
 * document used into a smaller TrueType file with the PDF objects that embed it. A parsed font
 * keeps the file's bytes and finds its tables by offset, so lookups decode big-endian numbers on
 * demand. A subset hands out codes in the order glyphs are first requested, and a code is both the
 * position in the list of used glyphs and the glyph's number in the written font. Codes therefore
 * have to be requested before the objects are built.
 */
#include "services/report_documents/pdf_font.hpp"

#include "core/atomic_write.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <system_error>
#include <fmt/format.h>

namespace tolvane::report_documents::detail {

namespace {

// A read past the end gives 0, so a missing table, which is an empty view, reads as zeros.
std::uint16_t u16(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
}
std::int16_t i16(std::string_view b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) << 16 | u16(b, at + 2);
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
// Overwrites two bytes in place without a bounds check, so both must already exist in the string.
void set16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v >> 8 & 0xFF);
  out[at + 1] = static_cast<char>(v & 0xFF);
}

// Adds big-endian 32-bit words, wrapping on overflow. A short last word is filled with zeros, so a
// table sums the same with or without its padding: bytes 01 02 03 04 05 give 0x01020304 +
// 0x05000000 = 0x06020304.
std::uint32_t checksum(std::string_view data) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < data.size(); at += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k)
      word = word << 8 | (at + k < data.size() ? static_cast<unsigned char>(data[at + k]) : 0u);
    sum += word;
  }
  return sum;
}

// The sorted (character, glyph) pairs of a format 4 or format 12 subtable.
std::vector<std::pair<char32_t, std::uint16_t>> read_cmap(std::string_view cmap) {
  // Format 12 outranks format 4 because it also reaches characters above 0xFFFF. Between equal
  // ranks the first record wins, and with no usable subtable the result is empty, which makes
  // parse reject the font.
  std::size_t best = 0;
  int best_rank = 0;
  for (std::uint16_t k = 0, n = u16(cmap, 2); k < n; ++k) {
    const std::size_t record = 4 + 8 * static_cast<std::size_t>(k);
    const std::uint16_t platform = u16(cmap, record), encoding = u16(cmap, record + 2);
    const std::size_t at = u32(cmap, record + 4);
    const std::uint16_t format = u16(cmap, at);
    const int rank = format == 12 && (platform == 3 || platform == 0) ? 2
                     : format == 4 && (platform == 0 || (platform == 3 && encoding == 1)) ? 1
                                                                                        : 0;
    if (rank > best_rank) best = at, best_rank = rank;
  }
  std::vector<std::pair<char32_t, std::uint16_t>> out;
  if (best_rank == 2) {
    for (std::uint32_t g = 0, n = u32(cmap, best + 12); g < n && best + 28 + 12 * g <= cmap.size(); ++g) {
      const std::size_t at = best + 16 + 12 * static_cast<std::size_t>(g);
      // Consecutive characters of a group map to consecutive glyphs. Clipping at the last Unicode
      // code point bounds the loop whatever the file says.
      const std::uint32_t first = u32(cmap, at), last = std::min<std::uint32_t>(u32(cmap, at + 4), 0x10FFFF);
      for (std::uint32_t c = first, glyph = u32(cmap, at + 8); c <= last && c >= first; ++c, ++glyph)
        out.emplace_back(c, static_cast<std::uint16_t>(glyph));
    }
  } else if (best_rank == 1) {
    // The field holds twice the segment count. Four parallel arrays follow, with two spare bytes
    // after the first: for 3 segments the ends start at 14, the starts at 22, the deltas at 28 and
    // the ranges at 34, counted from the subtable.
    const std::size_t segments = u16(cmap, best + 6) / 2;
    const std::size_t ends = best + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                      ranges = deltas + 2 * segments;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::uint16_t first = u16(cmap, starts + 2 * s), last = u16(cmap, ends + 2 * s);
      const std::uint16_t delta = u16(cmap, deltas + 2 * s), range = u16(cmap, ranges + 2 * s);
      // The counter is wider than 16 bits so that it can pass a last character of 0xFFFF. That
      // value itself is skipped, as it only marks the closing segment.
      for (std::uint32_t c = first; c <= last && c != 0xFFFF; ++c) {
        std::uint16_t glyph = 0;
        if (range == 0) {
          // The sum is cut to 16 bits, which lets a large delta count downwards: 0x41 + 0xFFE3 =
          // 0x10024 becomes glyph 0x24.
          glyph = static_cast<std::uint16_t>(c + delta);
        } else {
          // The range offset is counted in bytes from its own place in the array, not from the
          // start of the subtable. A 0 found there means no glyph and must not get the delta
          // added.
          const std::size_t at = ranges + 2 * s + range + 2 * (c - first);
          glyph = u16(cmap, at);
          if (glyph) glyph = static_cast<std::uint16_t>(glyph + delta);
        }
        if (glyph) out.emplace_back(static_cast<char32_t>(c), glyph);
      }
    }
  }
  // TrueTypeFont::glyph searches this list by bisection, so it has to be in order.
  std::sort(out.begin(), out.end());
  return out;
}

// The glyphs a composite glyph is built of, with the offsets of their numbers in its data.
std::vector<std::pair<std::size_t, std::uint16_t>> components(std::string_view glyph) {
  std::vector<std::pair<std::size_t, std::uint16_t>> out;
  // A negative contour count marks a composite glyph. Its component records start after the
  // ten-byte glyph header; simple and empty glyphs give an empty list.
  if (glyph.size() < 10 || i16(glyph, 0) >= 0) return out;
  std::size_t at = 10;
  for (;;) {
    if (at + 4 > glyph.size()) break;
    const std::uint16_t flags = u16(glyph, at);
    out.emplace_back(at + 2, u16(glyph, at + 2));
    // Records vary in length: flag 0x1 makes the two arguments words instead of bytes, and the
    // next three flags add one, two or four 2-byte scale values. Flags 0x29 mean 4 + 4 + 2 = 10
    // bytes, with another record after them because 0x20 is set.
    at += 4 + ((flags & 0x1) ? 4 : 2);
    if (flags & 0x8) at += 2;
    else if (flags & 0x40) at += 4;
    else if (flags & 0x80) at += 8;
    if (!(flags & 0x20)) break;
  }
  return out;
}

std::string hex4(unsigned v) { return fmt::format("{:04X}", v & 0xFFFF); }

// UTF-16 in hex, as the ToUnicode map needs it. Characters above 0xFFFF become a surrogate pair:
// U+1F600 gives D83DDE00.
std::string unicode_hex(char32_t c) {
  if (c < 0x10000) return hex4(c);
  return hex4(0xD800 + ((c - 0x10000) >> 10)) + hex4(0xDC00 + ((c - 0x10000) & 0x3FF));
}

std::string unicode_hex(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += unicode_hex(c);
  return out;
}

}  // namespace

// A missing, unreadable or unsuitable file gives no font instead of an exception, so callers can
// simply try the next path.
std::optional<TrueTypeFont> TrueTypeFont::load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  try {
    return parse(files::read_file(file));
  } catch (...) {
    return std::nullopt;
  }
}

// Tables are recorded as offsets rather than views, so they remain valid when the font and its
// bytes are moved to the caller.
std::optional<TrueTypeFont> TrueTypeFont::parse(std::string bytes) {
  TrueTypeFont font;
  font.bytes_ = std::move(bytes);
  const std::string_view b = font.bytes_;
  // Only fonts with this version number are taken; OpenType files with CFF outlines and font
  // collections start differently.
  if (u32(b, 0) != 0x00010000) return std::nullopt;
  for (std::uint16_t k = 0, n = u16(b, 4); k < n; ++k) {
    const std::size_t record = 12 + 16 * static_cast<std::size_t>(k);
    const Table t{u32(b, record + 8), u32(b, record + 12)};
    if (record + 16 > b.size() || t.offset + t.length > b.size()) return std::nullopt;
    font.tables_[std::string(b.substr(record, 4))] = t;
  }
  // Lookup and subsetting depend on these tables. The others used here, such as OS/2, name and the
  // hinting tables, may be absent.
  for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"})
    if (!font.tables_.contains(tag)) return std::nullopt;
  const auto head = font.table("head"), hhea = font.table("hhea");
  // The lower bound keeps the later divisions by this value away from zero.
  font.units_per_em_ = std::max<std::uint16_t>(u16(head, 18), 16);
  font.long_offsets_ = i16(head, 50) == 1;
  font.glyphs_ = u16(font.table("maxp"), 4);
  // At least 1, because the width lookups subtract one from it to find the last full metric.
  font.long_metrics_ = std::max<std::uint16_t>(u16(hhea, 34), 1);
  if (font.table("hmtx").size() < 4u * font.long_metrics_) return std::nullopt;
  // The loca table has one entry more than there are glyphs, since each glyph ends where the next
  // begins.
  if (font.table("loca").size() < (font.long_offsets_ ? 4u : 2u) * (font.glyphs_ + 1u)) return std::nullopt;
  font.cmap_ = read_cmap(font.table("cmap"));
  if (font.cmap_.empty()) return std::nullopt;
  // PDF font metrics are in thousandths of the em: with 2048 units per em, 1901 becomes 928, the
  // fraction being dropped.
  const auto scaled = [&](int v) { return v * 1000 / font.units_per_em_; };
  auto& m = font.metrics_;
  m.ascent = scaled(i16(hhea, 4));
  m.descent = scaled(i16(hhea, 6));
  const auto os2 = font.table("OS/2");
  // The capital height exists only from version 2 of the OS/2 table; otherwise the ascent stands
  // in for it.
  m.cap_height = os2.size() >= 90 && u16(os2, 0) >= 2 ? scaled(i16(os2, 88)) : m.ascent;
  for (int k = 0; k < 4; ++k) m.bbox[k] = scaled(i16(head, 36 + 2 * static_cast<std::size_t>(k)));
  // The PostScript name (name id 6) from the Windows or Macintosh record.
  const auto name = font.table("name");
  for (std::uint16_t k = 0, n = u16(name, 2); k < n && font.name_.empty(); ++k) {
    const std::size_t record = 6 + 12 * static_cast<std::size_t>(k);
    if (u16(name, record + 6) != 6) continue;
    const std::size_t at = u16(name, 4) + static_cast<std::size_t>(u16(name, record + 10));
    const std::size_t length = u16(name, record + 8);
    const bool wide = u16(name, record) == 3;
    // Windows records hold two bytes a character with the low byte second, so reading starts at 1
    // and steps by 2; other records are read byte by byte.
    for (std::size_t i = wide ? 1 : 0; i < length && at + i < name.size(); i += wide ? 2 : 1) {
      const char c = name[at + i];
      // Keeping only letters, digits and hyphens lets the name go into a PDF name object without
      // escaping.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') font.name_ += c;
    }
  }
  if (font.name_.empty()) font.name_ = "Font";
  return font;
}

// The view points into this font's own bytes and must not outlive them or a move of the font.
std::string_view TrueTypeFont::table(std::string_view tag) const {
  const auto it = tables_.find(std::string(tag));
  if (it == tables_.end()) return {};
  return std::string_view(bytes_).substr(it->second.offset, it->second.length);
}

// Returns 0, the missing-glyph number, for a character the font lacks or one mapped beyond its
// glyph count. Searching with glyph 0 lands on the first entry for the character.
std::uint16_t TrueTypeFont::glyph(char32_t c) const {
  const auto it = std::lower_bound(cmap_.begin(), cmap_.end(), std::pair<char32_t, std::uint16_t>{c, 0});
  return it != cmap_.end() && it->first == c && it->second < glyphs_ ? it->second : 0;
}

float TrueTypeFont::advance(std::uint16_t glyph) const {
  // Glyphs past the last full metric share its width, as in fixed-width runs at the end of a font.
  const std::size_t metric = std::min<std::size_t>(glyph, long_metrics_ - 1u);
  return static_cast<float>(u16(table("hmtx"), 4 * metric)) * 1000.0f / static_cast<float>(units_per_em_);
}

std::string_view TrueTypeFont::glyph_data(std::uint16_t glyph) const {
  const auto loca = table("loca");
  const auto at = [&](std::size_t k) {
    // Short offsets are stored halved, so they are doubled here.
    return long_offsets_ ? static_cast<std::size_t>(u32(loca, 4 * k)) : 2 * static_cast<std::size_t>(u16(loca, 2 * k));
  };
  if (glyph >= glyphs_) return {};
  const std::size_t start = at(glyph), end = at(glyph + 1u);
  const auto glyf = table("glyf");
  // Equal offsets are normal for a glyph without an outline, such as a space; it gives empty data.
  if (end <= start || end > glyf.size()) return {};
  return glyf.substr(start, end - start);
}

std::string TrueTypeFont::subset(std::vector<std::uint16_t>& used) const {
  // Glyph data with the numbers of its components moved to the subset's; components not yet
  // in the subset join it at the end.
  std::map<std::uint16_t, std::uint16_t> index;
  // A glyph listed twice, because it stands for different texts, keeps its first position here,
  // and components refer to that one.
  for (std::size_t k = 0; k < used.size(); ++k) index.emplace(used[k], static_cast<std::uint16_t>(k));
  std::string glyf, loca, hmtx;
  // The size is read anew on each pass, so components appended below are copied in turn, along
  // with their own components. With used {0, 200} and glyph 200 built of 36 and 90, those two
  // become 2 and 3, and the copied data of 200 names 2 and 3.
  for (std::size_t k = 0; k < used.size(); ++k) {
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    std::string data(glyph_data(used[k]));
    for (const auto& [at, component] : components(data)) {
      auto [it, added] = index.emplace(component, static_cast<std::uint16_t>(used.size()));
      if (added) used.push_back(component);
      set16(data, at, it->second);
    }
    glyf += data;
    while (glyf.size() % 4) glyf += '\0';
    const std::size_t metric = std::min<std::size_t>(used[k], long_metrics_ - 1u);
    const auto hmtx_in = table("hmtx");
    put16(hmtx, u16(hmtx_in, 4 * metric));
    // Glyphs beyond the full metrics have only a side bearing, in a 2-byte array after them: with
    // 100 full metrics, glyph 105 has its bearing at 400 + 10 = 410.
    const std::size_t lsb = used[k] < long_metrics_ ? 4 * metric + 2 : 4u * long_metrics_ + 2u * (used[k] - long_metrics_);
    put16(hmtx, u16(hmtx_in, lsb));
  }
  // The closing entry gives the last glyph its end.
  put32(loca, static_cast<std::uint32_t>(glyf.size()));
  const auto count = static_cast<std::uint16_t>(used.size());

  std::string head(table("head")), hhea(table("hhea")), maxp(table("maxp"));
  set16(head, 8, 0), set16(head, 10, 0);  // the file's checksum adjustment, set below
  set16(head, 50, 1);                      // long offsets in loca
  // Every glyph was written with its own width and bearing, so all of them count as full metrics.
  set16(hhea, 34, count);
  set16(maxp, 4, count);
  // Sorted by tag, as the table directory must be.
  std::vector<std::pair<std::string, std::string>> tables{{"cvt ", std::string(table("cvt "))},
                                                          {"fpgm", std::string(table("fpgm"))},
                                                          {"glyf", std::move(glyf)},
                                                          {"head", std::move(head)},
                                                          {"hhea", std::move(hhea)},
                                                          {"hmtx", std::move(hmtx)},
                                                          {"loca", std::move(loca)},
                                                          {"maxp", std::move(maxp)},
                                                          {"prep", std::string(table("prep"))}};
  std::erase_if(tables, [](const auto& t) { return t.second.empty(); });
  const auto n = static_cast<std::uint16_t>(tables.size());
  // The directory's search fields rest on the largest power of two not above the table count: 9
  // tables give 128, 3 and 16.
  std::uint16_t power = 1, log2 = 0;
  while (power * 2 <= n) power = static_cast<std::uint16_t>(power * 2), ++log2;
  std::string out;
  put32(out, 0x00010000);
  put16(out, n), put16(out, power * 16u), put16(out, log2), put16(out, n * 16u - power * 16u);
  // Offsets are computed before any data is written, so the rounding to four bytes here must match
  // the padding in the loop that appends the tables.
  std::size_t offset = 12 + 16 * static_cast<std::size_t>(n), head_at = 0;
  for (const auto& [tag, data] : tables) {
    out += tag;
    put32(out, checksum(data));
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, static_cast<std::uint32_t>(data.size()));
    if (tag == "head") head_at = offset;
    offset += (data.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, data] : tables) {
    out += data;
    while (out.size() % 4) out += '\0';
  }
  // The checksum runs over the whole file while the adjustment field is still zero; storing the
  // difference afterwards makes the finished file sum to the constant.
  const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(out);
  set16(out, head_at + 8, adjustment >> 16);
  set16(out, head_at + 10, adjustment & 0xFFFF);
  return out;
}

// Two characters drawn with the same glyph get separate codes, so each can be copied out of the
// PDF as itself. Nothing is added when the font lacks the character or the codes have run out.
std::optional<std::uint16_t> FontSubset::code(char32_t c) {
  if (const auto it = codes_.find(c); it != codes_.end()) return it->second;
  const std::uint16_t glyph = font_->glyph(c);
  if (glyph == 0 || used_.size() >= 0xFFFF) return std::nullopt;
  const auto code = static_cast<std::uint16_t>(used_.size());
  used_.push_back(glyph);
  unicode_.emplace_back(1, c);
  codes_.emplace(c, code);
  return code;
}

// For shaped text, where a glyph may stand for several characters or for none. The text is part of
// the key, so one glyph used for different texts gets a code for each. Returns 0 once the codes
// have run out.
std::uint16_t FontSubset::glyph_code(std::uint16_t glyph, const std::u32string& text) {
  const auto key = std::pair(glyph, text);
  if (const auto it = glyph_codes_.find(key); it != glyph_codes_.end()) return it->second;
  if (used_.size() >= 0xFFFF) return 0;
  const auto code = static_cast<std::uint16_t>(used_.size());
  used_.push_back(glyph);
  unicode_.push_back(text);
  glyph_codes_.emplace(key, code);
  return code;
}

// A character the font lacks is measured as a question mark.
float FontSubset::advance(char32_t c) const {
  const std::uint16_t glyph = font_->glyph(c);
  return font_->advance(glyph ? glyph : font_->glyph(U'?'));
}

// Besides the number `font`, the objects take four consecutive numbers from `first`: with 20, the
// descendant font is 20, the descriptor 21, the font file 22 and the Unicode map 23. The caller
// has to keep these free.
std::vector<FontSubset::Object> FontSubset::objects(std::int32_t font, std::int32_t first, std::string_view tag) const {
  // Subsetting appends components to this copy. The member stays as it was, so the widths and the
  // Unicode map cover only codes that text can use.
  std::vector<std::uint16_t> glyphs = used_;
  const std::string file = font_->subset(glyphs);
  const std::string name = "/" + std::string(tag) + "+" + font_->name();
  const auto ref = [&](int k) { return std::to_string(first + k - 1) + " 0 R"; };
  const auto& m = font_->metrics();

  std::string widths = "[0 [";
  for (std::size_t k = 0; k < used_.size(); ++k)
    widths += (k ? " " : "") + std::to_string(static_cast<int>(font_->advance(used_[k]) + 0.5f));
  widths += "]]";

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A glyph that only adds to another's reads as nothing: it has no entry.
  std::vector<std::size_t> mapped;
  for (std::size_t k = 1; k < unicode_.size(); ++k)
    if (!unicode_[k].empty()) mapped.push_back(k);
  // A bfchar block may hold at most 100 entries, so 250 mappings are written as 100, 100 and 50.
  for (std::size_t from = 0; from < mapped.size(); from += 100) {
    const std::size_t to = std::min(mapped.size(), from + 100);
    cmap += std::to_string(to - from) + " beginbfchar\n";
    for (std::size_t k = from; k < to; ++k)
      cmap += "<" + hex4(static_cast<unsigned>(mapped[k])) + "> <" + unicode_hex(unicode_[mapped[k]]) + ">\n";
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMapResource defineresource pop\nend\nend";

  // With both the encoding and the glyph map set to identity, the two bytes of a code in the
  // page's text select the glyph of that number in the subset, with no further table.
  return {
      {font,
       "<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H /DescendantFonts [" + ref(1) +
           "] /ToUnicode " + ref(4) + " >>",
       false, ""},
      {first,
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " + ref(2) +
           " /W " + widths + " /CIDToGIDMap /Identity >>",
       false, ""},
      {first + 1,
       "<< /Type /FontDescriptor /FontName " + name + " /Flags 32 /FontBBox [" + std::to_string(m.bbox[0]) + " " +
           std::to_string(m.bbox[1]) + " " + std::to_string(m.bbox[2]) + " " + std::to_string(m.bbox[3]) +
           "] /ItalicAngle 0 /Ascent " + std::to_string(m.ascent) + " /Descent " + std::to_string(m.descent) +
           " /CapHeight " + std::to_string(m.cap_height) + " /StemV 80 /FontFile2 " + ref(3) + " >>",
       false, ""},
      {first + 2, file, true, "/Length1 " + std::to_string(file.size())},
      {first + 3, cmap, true, ""},
  };
}

namespace {

// Debian's fonts-symbola: emoji and symbols in outlines, as a TrueType font can embed them.
std::optional<TrueTypeFont> fallback_font() {
  for (const char* file : {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                           "/usr/share/fonts/truetype/Symbola.ttf", "/usr/share/fonts/TTF/Symbola.ttf"})
    if (auto font = TrueTypeFont::load(file)) return font;
  return std::nullopt;
}

}  // namespace

// The search runs once, on the first call, and its result is kept until the program ends, so fonts
// installed later are not noticed. Null means no folder held both weights.
const FontPair* installed_fonts() {
  static const std::unique_ptr<FontPair> fonts = []() -> std::unique_ptr<FontPair> {
    // Debian's fonts-dejavu-core, and where other systems keep the same files.
    for (const char* folder : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/TTF", "/usr/share/fonts/dejavu",
                               "/usr/share/fonts/dejavu-sans-fonts"}) {
      const std::filesystem::path dir(folder);
      auto regular = TrueTypeFont::load(dir / "DejaVuSans.ttf");
      auto bold = TrueTypeFont::load(dir / "DejaVuSans-Bold.ttf");
      // Both weights must come from the same folder; a missing fallback does not rule the pair
      // out.
      if (regular && bold)
        return std::make_unique<FontPair>(FontPair{std::move(*regular), std::move(*bold), fallback_font()});
    }
    return nullptr;
  }();
  return fonts.get();
}

// The sum is in thousandths of the font size. Without installed fonts each character counts 650,
// so two characters give 1300; with them, a character the font lacks counts as wide as glyph 0.
float substitute_width(std::u32string_view text, bool bold) {
  const FontPair* fonts = installed_fonts();
  float thousandths = 0;
  for (char32_t c : text) {
    if (!fonts) {
      thousandths += 650;
      continue;
    }
    const TrueTypeFont& font = bold ? fonts->bold : fonts->regular;
    thousandths += font.advance(font.glyph(c));
  }
  return thousandths;
}

}  // namespace tolvane::report_documents::detail

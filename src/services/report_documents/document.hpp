#pragma once
// The report document model that every writer renders: a title, a subtitle, a notice under
// them, a running footer and sections of blocks (paragraphs, notes, notices, subheadings,
// facts, captioned tables, line charts), with the chart construction that cuts and thins
// series for display, its colours, legend, caption and unit-square segments, and the
// numbering of figures and tables. All pure computation on values.
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::report_documents {

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour kObservedColour{63, 70, 80};
const std::vector<Colour>& default_palette();

// "Blue", "Gray", ...: the colour's hue in words, for legends read without the picture.
std::string colour_name(Colour c);

// The colours of `chart_colors` that read as six hexadecimal digits after trimming and
// dropping leading '#'; the others are skipped.
std::vector<Colour> parse_palette(const std::vector<std::string>& texts);

using Values = std::vector<std::optional<double>>;

// The forms every number of a report takes, so that a sentence or a table never mixes two:
// plain decimals with the thousands grouped from 0.001 to 10,000,000, scientific notation
// ("9.75×10⁻⁹") outside them, and a real minus sign (U+2212).
inline constexpr double kLeastPlain = 0.001;
inline constexpr double kMostPlain = 1e7;
// Whether a magnitude is written in scientific notation.
bool needs_scientific(double magnitude);
// "9.75×10⁻⁹", "−1.20×10⁸": `significant` figures (without trailing zeros when `trim`:
// "1.2×10⁸"), a superscript exponent.
std::string scientific(double x, int significant, bool trim = false);
// "12345.6" -> "12,345.6": the whole part's digits grouped by three (a sign left as it is).
std::string grouped(std::string_view digits);
// "−" before a magnitude's text where the value is below zero and does not round to zero.
std::string with_sign(double x, std::string magnitude);

// "1,234.6", "0.500", "1.235×10⁸", "−250.0", "—" for NaN and infinities.
std::string format_number(double x);

struct ChartSeries {
  std::string label;
  Values values;
};

// One straight piece of a series' line; x from 0 (first point) to 1 (last), y from 0
// (bottom of the value range) to 1 (top).
struct ChartSegment {
  std::size_t series = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

struct ValueRange {
  double low = 0;
  double high = 0;
};

// A labelled tick of an axis, at a place from 0 (start of the axis) to 1 (its end).
struct AxisTick {
  float at = 0;
  std::string label;
};

class Chart {
 public:
  // None when the data cannot make a useful chart: no series, fewer than two points, or no
  // series with two present values. Keeps the first five series and at most 601 points.
  static std::optional<Chart> create(std::string title, std::string x_label, std::string y_label,
                                     std::vector<std::string> x, std::vector<ChartSeries> series);

  // One colour per series: "observed" series in the observed colour, the others through
  // the palette in turn.
  static std::vector<Colour> apply_palette(const std::vector<ChartSeries>& series, const std::vector<Colour>& palette);
  // Replaces the colours by what apply_palette gives for a non-empty palette.
  void recolour(const std::vector<Colour>& palette);

  const std::string& title() const { return title_; }
  const std::string& x_label() const { return x_label_; }
  const std::string& y_label() const { return y_label_; }
  const std::vector<std::string>& x() const { return x_; }
  const std::vector<ChartSeries>& series() const { return series_; }
  const std::vector<Colour>& colours() const { return colours_; }
  // Values on a logarithmic axis (flows over their range of decades); only values above 0
  // are then drawn.
  bool log_scale() const { return log_scale_; }
  void use_log_scale() { log_scale_ = true; }
  // The title and the caption's days in a date format of the settings ("DD/MM/YYYY"); the
  // labels stay days, as the data has them.
  void use_date_format(std::string format);

  // Ticks at round values within the value range: 1, 2 or 5 times a power of ten apart,
  // or the decades (with 2 and 5 between them over a narrow range) on a log axis.
  std::vector<AxisTick> y_ticks() const;
  // At most `most` ticks along the x labels: whole years (or months) for dates, round
  // numbers for numeric labels ("25%"), else labels evenly spread.
  std::vector<AxisTick> x_ticks(std::size_t most = 7) const;

  // The vertical range shared by the caption, the segments and every drawing: lowest to
  // highest finite value, widened by 1 each way when flat (or empty).
  ValueRange value_range() const;
  // "Gray: Observed flow   Blue: Simulated flow".
  std::string legend() const;
  // "Date from 2020-01-01 to 2020-12-31 · Flow from 0.120 to 345.6".
  std::string caption() const;
  // Series by series, left to right; no segment bridges a missing value.
  std::vector<ChartSegment> segments() const;
  // The chart as a 960 x 440 RGBA PNG: axes with round ticks and their titles, a legend and the lines. Throws AppError (Internal).
  std::string png() const;

  json::value to_json() const;

 private:
  Chart() = default;
  std::string title_, x_label_, y_label_;
  std::vector<std::string> x_;
  std::vector<ChartSeries> series_;
  std::vector<Colour> colours_;
  bool log_scale_ = false;
  std::string date_format_ = "YYYY-MM-DD";
};

struct Block {
  struct Text {
    std::string text;
  };
  struct Note {
    std::string text;
  };
  struct Facts {
    std::vector<std::pair<std::string, std::string>> items;  // label, value
  };
  struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string caption = {};  // after "Table 3. "; empty: the section's heading
  };
  // A heading within a section, one level below the section's.
  struct Heading {
    std::string text;
  };
  // What the reader must know before trusting what follows (results out of date, a model
  // never run), set apart in a box.
  struct Notice {
    std::string text;
  };
  std::variant<Text, Note, Facts, Table, Chart, Heading, Notice> content;

  static Block text(std::string t) { return {Text{std::move(t)}}; }
  static Block note(std::string t) { return {Note{std::move(t)}}; }
  static Block facts(std::vector<std::pair<std::string, std::string>> items) { return {Facts{std::move(items)}}; }
  static Block table(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows,
                     std::string caption = {}) {
    return {Table{std::move(columns), std::move(rows), std::move(caption)}};
  }
  static Block chart(Chart c) { return {std::move(c)}; }
  static Block heading(std::string t) { return {Heading{std::move(t)}}; }
  static Block notice(std::string t) { return {Notice{std::move(t)}}; }

  json::value to_json() const;
};

struct Section {
  std::string id;
  std::string heading;
  std::vector<Block> blocks;
  json::value to_json() const;
};

struct Document {
  std::string title;
  std::string subtitle;
  std::vector<Section> sections;
  // At the foot of every page beside its number ("Nith model · 2024-05-01"); empty: the
  // page number alone.
  std::string footer = {};
  // Set apart in a box under the title and subtitle (the run state); empty: none.
  std::string notice = {};
  json::value to_json() const;
};

// Whether a line may break at the character: white space other than the no-break spaces
// (U+00A0, U+2007, U+202F) that keep a unit with its number.
bool breaks_line(char32_t c);
// The text's words: the runs between the spaces a line may break at.
std::vector<std::string_view> line_words(std::string_view text);

// What a column's texts ask of its width, padding included: its widest word (a number is one
// word) and its widest whole text.
struct ColumnNeed {
  float word = 0;
  float text = 0;
};

// Column widths that add up to `width`. Every column first gets its widest word, so that no
// number or word is split; what is left goes to the columns whose texts wrap, after how much
// more their longest texts ask for (when every text fits whole, to all after their texts).
// Where even the widest words do not fit, the narrow columns keep theirs and the widest share
// what is left alike.
std::vector<float> fit_columns(const std::vector<ColumnNeed>& needs, float width);

// The width in some unit of a text, in a table's header row or in its body.
using CellMeasure = std::function<float(std::string_view text, bool header)>;

// The need of each of `columns` columns for the rows' texts (the first row a header when
// `header_row`), each width with `padding` added.
std::vector<ColumnNeed> column_needs(const std::vector<std::vector<std::string_view>>& rows, std::size_t columns,
                                     bool header_row, float padding, const CellMeasure& measure);

// A numbered caption: "Figure 2. Hydrograph at the outlet", "Table 1. Fit by gauge".
struct Caption {
  std::string kind;  // "Figure" or "Table"
  int number = 0;
  std::string text;
  // "Figure 2"; with the text, "Figure 2. Hydrograph at the outlet".
  std::string label() const;
  std::string full() const;
};

// Figures and tables numbered in reading order, the same in every writer: each chart is a
// figure captioned by its title, each table with a cell a table captioned by its own
// caption or else its section's heading.
class Captions {
 public:
  Caption figure(const Chart& chart);
  std::optional<Caption> table(const Block::Table& table, const Section& section);

 private:
  int figures_ = 0;
  int tables_ = 0;
};

// False for a table without columns and without a row that has a cell: nothing to show.
bool has_cells(const Block::Table& table);

// Whether block `k` is a text that introduces the table (with cells) or chart right after
// it: a lead-in, kept on the page where what it introduces starts.
bool leads_in(const std::vector<Block>& blocks, std::size_t k);

}  // namespace tolvane::report_documents

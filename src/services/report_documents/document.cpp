/*
 * Turns computed results into the values a report shows: numbers as text, charts with ticks and
 * line pieces in a unit square, column widths, numbered captions and JSON. Chart::create cuts its
 * input once and keeps the labels and all series at the same length, which the later index
 * arithmetic relies on. Ticks, segments and the caption are worked out from that state on request,
 * so the log scale, palette and date format have to be set before asking for them. The vertical
 * ticks and the segments both scale by value_range, which keeps lines and axis in step. Captions
 * counts as it goes and therefore has to meet charts and tables in reading order.
 */
#include "services/report_documents/document.hpp"

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "services/statistics/thinning.hpp"
#include "services/report_documents/user_text.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace tolvane::report_documents {

namespace {

// As many as the default palette has colours, so with that palette no two series of a chart share
// a palette colour.
constexpr std::size_t kMaxSeries = 5;
constexpr std::size_t kMaxChartPoints = 600;

// NaN and infinities are treated like missing values, which keeps them out of the range and the
// segments.
bool is_drawable(const std::optional<double>& v) { return v && std::isfinite(*v); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t present_count(const Values& values) {
  return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }));
}

}  // namespace

const std::vector<Colour>& default_palette() {
  static const std::vector<Colour> palette{
      {42, 120, 214}, {235, 104, 52}, {27, 175, 122}, {237, 161, 0}, {232, 123, 164}};
  return palette;
}

// Finds the hue in sixths of the colour circle from the strongest channel and names the band it
// falls in. For (42, 120, 214) blue is strongest and the chroma is 172/255, so (42 - 120) / 172 +
// 4 = 3.55 sixths, or 213 degrees: "Blue".
std::string colour_name(Colour c) {
  const float r = static_cast<float>(c.r) / 255.0f;
  const float g = static_cast<float>(c.g) / 255.0f;
  const float b = static_cast<float>(c.b) / 255.0f;
  const float max = std::max({r, g, b});
  // Tested before the hue, since a very dark colour looks black whatever its hue.
  if (max < 0.12f) return "Black";
  const float min = std::min({r, g, b});
  const float chroma = max - min;
  // With little chroma the hue means nothing, and with none the divisions below would be by zero.
  // The observed colour (63, 70, 80) has 17/255 = 0.07 and ends here as "Gray".
  if (chroma < 0.12f) return "Gray";
  float sixths = 0;
  if (max == r) {
    sixths = std::fmod((g - b) / chroma, 6.0f);
    // fmod keeps the sign of its first argument, so reds leaning to blue come out negative and are
    // brought round the circle. (232, 123, 164) gives -0.38, then 5.62 sixths, or 337 degrees:
    // "Pink".
    if (sixths < 0) sixths += 6.0f;
  } else if (max == g) {
    sixths = (b - r) / chroma + 2.0f;
  } else {
    sixths = (r - g) / chroma + 4.0f;
  }
  const float hue = sixths * 60.0f;
  if (hue < 12.0f) return "Red";
  if (hue < 40.0f) return "Orange";
  if (hue < 65.0f) return "Amber";
  if (hue < 80.0f) return "Yellow";
  if (hue < 160.0f) return "Green";
  if (hue < 200.0f) return "Teal";
  if (hue < 250.0f) return "Blue";
  if (hue < 290.0f) return "Purple";
  if (hue < 345.0f) return "Pink";
  return "Red";
}

std::vector<Colour> parse_palette(const std::vector<std::string>& texts) {
  std::vector<Colour> out;
  for (const auto& entry : texts) {
    std::string_view code = text::trim(entry);
    while (!code.empty() && code.front() == '#') code.remove_prefix(1);
    // "#2A78D6" passes and becomes (42, 120, 214); three-digit short forms and eight-digit forms
    // with alpha are skipped.
    if (code.size() != 6) continue;
    int digits[6];
    bool ok = true;
    // After the first bad character the rest of `digits` stays unset, so `ok` has to be checked
    // before any of them is read.
    for (std::size_t k = 0; k < 6; ++k) ok = ok && (digits[k] = hex_digit(code[k])) >= 0;
    if (!ok) continue;
    out.push_back({static_cast<std::uint8_t>(digits[0] * 16 + digits[1]),
                   static_cast<std::uint8_t>(digits[2] * 16 + digits[3]),
                   static_cast<std::uint8_t>(digits[4] * 16 + digits[5])});
  }
  return out;
}

// Both limits themselves are plain, and so is zero, which has no exponent to show.
bool needs_scientific(double magnitude) { return magnitude != 0 && (magnitude < kLeastPlain || magnitude > kMostPlain); }

std::string scientific(double x, int significant, bool trim) {
  std::string text = fmt::format("{:.{}e}", std::fabs(x), std::max(0, significant - 1));
  auto e = text.find('e');
  if (trim && text.find('.') < e) {
    // Trailing zeros go, and the point with them when nothing else follows it: "1.20e+08" becomes
    // "1.2e+08", and "1.00e+08" becomes "1e+08". The erase moves the 'e', so it is looked up again
    // afterwards.
    const auto kept = text.find_last_not_of('0', e - 1);
    text.erase(text[kept] == '.' ? kept : kept + 1, e - (text[kept] == '.' ? kept : kept + 1));
    e = text.find('e');
  }
  const int exponent = static_cast<int>(*decimal::parse(std::string_view(text).substr(e + 1)));
  // Each superscript takes several bytes in UTF-8, hence strings indexed by digit and not single
  // characters.
  static constexpr const char* kSuperscripts[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                                  "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string power = exponent < 0 ? "\u207b" : "";
  for (const char digit : std::to_string(std::abs(exponent))) power += kSuperscripts[digit - '0'];
  return with_sign(x, text.substr(0, e) + "\u00d710" + power);
}

// A comma goes before a digit when the whole digits from there on number a multiple of three: in
// "12345.6" that is at index 2, with three left. Decimals are copied unchanged. The callers in
// this file pass the text of an absolute value and add the sign afterwards.
std::string grouped(std::string_view digits) {
  const auto point = digits.find('.');
  const std::size_t whole = point == std::string_view::npos ? digits.size() : point;
  std::string out;
  out.reserve(digits.size() + whole / 3);
  for (std::size_t i = 0; i < whole; ++i) {
    if (i > 0 && (whole - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out.append(digits.substr(whole));
  return out;
}

std::string with_sign(double x, std::string magnitude) {
  // Looks at the rounded text and not at x, so -0.2 written without decimals is "0" and not "−0".
  const bool zero = magnitude.find_first_not_of("0.,") == std::string::npos;
  return (x < 0 && !zero ? std::string("\u2212") : std::string()) + magnitude;
}

std::string format_number(double x) {
  if (!std::isfinite(x)) return "\u2014";
  if (x == 0) return "0.000";  // negative zero included
  const double magnitude = std::fabs(x);
  if (needs_scientific(magnitude)) return scientific(x, 4);
  // The number of decimals is chosen before rounding: 250 is "250.0", while 99.9996 is still below
  // 100 and becomes "100.000".
  return with_sign(x, grouped(magnitude >= 100 ? fmt::format("{:.1f}", magnitude) : fmt::format("{:.3f}", magnitude)));
}

// Checks the data, keeps the first series, picks one set of points for all of them and moves
// labels and values into the chart. The arguments are taken by value and used up.
std::optional<Chart> Chart::create(std::string title, std::string x_label, std::string y_label,
                                   std::vector<std::string> x, std::vector<ChartSeries> series) {
  if (series.empty()) return std::nullopt;
  std::size_t longest = 0;
  for (const auto& s : series) longest = std::max(longest, s.values.size());
  // Labels beyond the longest series and values beyond the last label are dropped: 10 labels with
  // series of 8 and 12 values give 10 points.
  const std::size_t n = std::min(longest, x.size());
  if (n < 2) return std::nullopt;
  if (std::none_of(series.begin(), series.end(), [](const auto& s) { return present_count(s.values) >= 2; }))
    return std::nullopt;
  if (series.size() > kMaxSeries) series.resize(kMaxSeries);

  std::vector<Values> values;
  values.reserve(series.size());
  // From here on `series` holds only the labels; the values are read from `values`, in the same
  // order.
  for (auto& s : series) values.push_back(std::move(s.values));
  // The display thinning that the results answers share.
  const auto idx = statistics::peak_preserving_indices(n, values, kMaxChartPoints);

  Chart chart;
  chart.x_.reserve(idx.size());
  // Labels are moved out, so this counts on each index coming once; a repeated one would read a
  // moved-from string.
  for (std::size_t i : idx) chart.x_.push_back(std::move(x[i]));
  chart.series_.reserve(series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    Values kept;
    kept.reserve(idx.size());
    // A series shorter than the labels is filled with missing values, so each kept series ends up
    // as long as x_.
    for (std::size_t i : idx) kept.push_back(i < values[k].size() ? values[k][i] : std::nullopt);
    chart.series_.push_back({std::move(series[k].label), std::move(kept)});
  }
  // Has to follow the loop above, because the colours depend on the labels now stored in the
  // chart.
  chart.colours_ = apply_palette(chart.series_, default_palette());
  chart.title_ = std::move(title);
  chart.x_label_ = std::move(x_label);
  chart.y_label_ = std::move(y_label);
  return chart;
}

std::vector<Colour> Chart::apply_palette(const std::vector<ChartSeries>& series, const std::vector<Colour>& palette) {
  // The fallback also keeps the modulo below from dividing by zero.
  const auto& colours = palette.empty() ? default_palette() : palette;
  std::vector<Colour> out;
  out.reserve(series.size());
  std::size_t counter = 0;
  for (const auto& s : series) {
    // The word may stand anywhere in the label, in any ASCII case. Such a series does not advance
    // the counter, so "Observed flow", "Run A", "Run B" get the observed colour and then the first
    // and second palette colours.
    if (text::to_lower_ascii(s.label).find("observed") != std::string::npos) {
      out.push_back(kObservedColour);
    } else {
      out.push_back(colours[counter % colours.size()]);
      ++counter;
    }
  }
  return out;
}

void Chart::recolour(const std::vector<Colour>& palette) {
  if (!palette.empty()) colours_ = apply_palette(series_, palette);
}

// Computed afresh at each call, so it follows a later switch to the log scale, where values at or
// below zero no longer count.
ValueRange Chart::value_range() const {
  bool any = false;
  double lo = 0;
  double hi = 0;
  for (const auto& s : series_)
    for (const auto& v : s.values) {
      if (!is_drawable(v) || (log_scale_ && *v <= 0)) continue;
      lo = any ? std::min(lo, *v) : *v;
      hi = any ? std::max(hi, *v) : *v;
      any = true;
    }
  if (hi > lo) return {lo, hi};
  // On a log axis a flat value is widened by a decade each way, as subtracting 1 could reach zero
  // or less: 0.5 gives 0.05 to 5.
  if (log_scale_ && any) return {lo / 10, hi * 10};
  // Keeps callers from dividing by a zero span: a flat 5 on a linear axis gives 4 to 6, and no
  // values at all give -1 to 1.
  return {lo - 1, hi + 1};
}

namespace {

// 1, 2 or 5 times a power of ten, near a fifth of the span.
double round_step(double span, double parts) {
  const double raw = span / parts;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double n = raw / magnitude;
  // The span has to be above zero for the logarithm. A span of 340 in 5 parts is 68 raw, magnitude
  // 10 and n = 6.8, so the step is 50; from n = 7 it moves up to the next power of ten.
  return (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * magnitude;
}

// A tick value written with as many decimals as the step needs.
std::string tick_text(double value, double step) {
  // Adding steps up can leave a tiny remainder where zero is meant, which would otherwise be
  // written in scientific notation.
  if (std::fabs(value) < step * 1e-6) value = 0;
  if (needs_scientific(std::fabs(value))) return scientific(value, 2);
  // A step of 0.05 gives two decimals, 0.2 gives one and 50 gives none. The small addend stops a
  // logarithm that lands just under a whole number from adding a decimal.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return with_sign(value, grouped(fmt::format("{:.{}f}", std::fabs(value), decimals)));
}

// A label that is a number, perhaps with a percent sign ("12.5 %"); blanks around it are
// not part of it.
std::optional<double> label_number(std::string_view label) {
  std::string_view text = label;
  while (!text.empty() && (text.back() == '%' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return decimal::parse(text, {.finite_only = true});
}

// The year of a label that is_date accepts.
int year_of(std::string_view label) {
  return (label[0] - '0') * 1000 + (label[1] - '0') * 100 + (label[2] - '0') * 10 + (label[3] - '0');
}

bool is_date(std::string_view label) {
  // Only the length, the dashes and the year's digits are checked. Longer labels that start with a
  // day, such as one with a time after it, count as dates too.
  return label.size() >= 10 && label[4] == '-' && label[7] == '-' &&
         std::all_of(label.begin(), label.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<AxisTick> Chart::y_ticks() const {
  const auto range = value_range();
  std::vector<AxisTick> out;
  if (log_scale_) {
    const double lo = std::log10(range.low), hi = std::log10(range.high);
    // True when at most two whole decades lie inside the range, too few ticks alone. From 3 to 400
    // only 10 and 100 do, so the ticks become 5, 10, 20, 50, 100 and 200.
    const bool narrow = std::floor(hi) - std::ceil(lo) < 2;
    for (int e = static_cast<int>(std::floor(lo)); e <= static_cast<int>(std::ceil(hi)); ++e)
      for (double m : {1.0, 2.0, 5.0}) {
        if (m != 1.0 && !narrow) continue;
        const double v = m * std::pow(10.0, e);
        const double at = (std::log10(v) - lo) / (hi - lo);
        // The loop starts and ends on decades that may lie outside the range; their ticks are
        // dropped here, with a small tolerance that keeps one exactly at an end.
        if (at < -1e-9 || at > 1 + 1e-9) continue;
        // Each tick serves as its own step up to 1, so 0.05 shows two decimals and 200 none.
        out.push_back({static_cast<float>(at), tick_text(v, std::min(v, 1.0))});
      }
    return out;
  }
  // For a range of 0.3 to 23.1 the raw step 4.56 becomes 5, and the ticks are 5, 10, 15 and 20,
  // the first at 4.7 / 22.8 = 0.21. The tolerances in the loop keep ticks that fall on either end.
  const double step = round_step(range.high - range.low, 5);
  for (double v = std::ceil(range.low / step - 1e-9) * step; v <= range.high + step * 1e-9; v += step)
    out.push_back({static_cast<float>((v - range.low) / (range.high - range.low)), tick_text(v, step)});
  return out;
}

namespace {

// "1954-02" of a day, in the order of the date format's day: "02/1954" for "DD/MM/YYYY" and
// "MM/DD/YYYY", "1954/02" for "YYYY/MM/DD".
std::string month_label(std::string_view day, std::string_view format) {
  const std::string_view year = day.substr(0, 4), month = day.substr(5, 2);
  if (format == "DD/MM/YYYY" || format == "MM/DD/YYYY") return fmt::format("{}/{}", month, year);
  if (format == "YYYY/MM/DD") return fmt::format("{}/{}", year, month);
  return std::string(day.substr(0, 7));
}

}  // namespace

// Tries years, then months, then round numbers, then evenly spread labels. Places follow a label's
// index and not its value, as in segments(), so a tick sits over its data point even where the
// labels are unevenly spaced.
std::vector<AxisTick> Chart::x_ticks(std::size_t most) const {
  std::vector<AxisTick> out;
  const std::size_t n = x_.size();
  // The divisions by n - 1, most - 1 and count - 1 further down rely on this.
  if (n < 2 || most < 2) return out;
  const auto at = [&](std::size_t i) { return static_cast<float>(i) / static_cast<float>(n - 1); };
  // Only the two end labels decide, so the loops below test each label again before reading its
  // year or month.
  if (is_date(x_.front()) && is_date(x_.back())) {
    const int first = year_of(x_.front()), last = year_of(x_.back());
    if (last - first >= 2) {
      // Two years over six gaps give a step of 0.5, which the cast turns into 0; the minimum of 1
      // keeps the modulo below valid. Thirty years give 5.
      const int step = std::max(1, static_cast<int>(round_step(last - first, static_cast<double>(most - 1))));
      // The first label of each year, where the year is a multiple of the step.
      for (std::size_t i = 1; i < n; ++i) {
        // A year is marked where it differs from the label before. The first label has none before
        // it and gets no tick, since its year may have begun earlier.
        if (!is_date(x_[i]) || x_[i].compare(0, 4, x_[i - 1], 0, 4) == 0) continue;
        const int year = year_of(x_[i]);
        if (year % step == 0) out.push_back({at(i), x_[i].substr(0, 4)});
      }
      return out;
    }
    // Under two years: the first label of months, as evenly as they come.
    std::vector<std::size_t> months;
    for (std::size_t i = 1; i < n; ++i)
      if (is_date(x_[i]) && x_[i].compare(0, 7, x_[i - 1], 0, 7) != 0) months.push_back(i);
    // With fewer than two changes of month the labels are handled by the cases further down.
    if (months.size() >= 2) {
      // Rounds up past the quotient so that `most` is not exceeded: 20 months with at most 7 ticks
      // take every third, which makes 7.
      const std::size_t every = months.size() / most + 1;
      for (std::size_t k = 0; k < months.size(); k += every)
        out.push_back({at(months[k]), month_label(x_[months[k]], date_format_)});
      return out;
    }
  }
  const auto lo = label_number(x_.front()), hi = label_number(x_.back());
  if (lo && hi && *hi != *lo) {
    // Numeric labels: the label nearest each round value.
    const double step = round_step(std::fabs(*hi - *lo), static_cast<double>(most - 1));
    const double start = std::ceil(std::min(*lo, *hi) / step - 1e-9) * step;
    for (double v = start; v <= std::max(*lo, *hi) + step * 1e-9; v += step) {
      // The tick shows the round value but stands at the nearest label: among 0, 4, 9 and 12 the
      // tick "10" stands at 9. Labels that are not numbers are passed over, and of two equally
      // near the first wins.
      std::size_t best = 0;
      double gap = INFINITY;
      for (std::size_t i = 0; i < n; ++i)
        if (const auto x = label_number(x_[i]); x && std::fabs(*x - v) < gap) {
          gap = std::fabs(*x - v);
          best = i;
        }
      const bool percent = x_.front().ends_with('%');
      out.push_back({at(best), tick_text(v, step) + (percent ? "%" : "")});
    }
    return out;
  }
  const std::size_t count = std::min(most, n);
  for (std::size_t k = 0; k < count; ++k) {
    // Includes both the first and the last label: 10 labels with 7 ticks give the indices 0, 1, 3,
    // 4, 6, 7 and 9.
    const std::size_t i = k * (n - 1) / (count - 1);
    out.push_back({at(i), x_[i]});
  }
  return out;
}

std::string Chart::legend() const {
  std::string out;
  const std::size_t pairs = std::min(series_.size(), colours_.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    if (k) out += "   ";
    out += colour_name(colours_[k]) + ": " + series_[k].label;
  }
  return out;
}

namespace {

// The most each column may take so that the columns, each up to its need, fill `width`: a
// narrow column keeps its need whole, the wide ones share the rest alike.
float common_cap(std::vector<float> needs, float width) {
  // Rising order matters: a column that stays under the equal share is settled first, and what it
  // leaves unused raises the share of the wider ones.
  std::sort(needs.begin(), needs.end());
  float used = 0;
  for (std::size_t k = 0; k < needs.size(); ++k) {
    // Needs of 20, 50 and 90 in a width of 120 start with a share of 40; 20 fits, then 100 / 2 =
    // 50 is returned, and the columns take 20, 50 and 50.
    const float cap = (width - used) / static_cast<float>(needs.size() - k);
    if (needs[k] >= cap) return cap;
    used += needs[k];
  }
  return needs.empty() ? width : needs.back();
}

}  // namespace

std::vector<float> fit_columns(const std::vector<ColumnNeed>& needs, float width) {
  float words = 0, texts = 0, wrapping = 0;
  std::vector<float> word_needs;
  for (const auto& n : needs) {
    words += n.word;
    texts += std::max(n.text, n.word);
    wrapping += std::max(n.text - n.word, 0.0f);
    word_needs.push_back(n.word);
  }
  // The cap is only read when the widest words overflow the width, the last case below.
  const float cap = words > width ? common_cap(word_needs, width) : 0;
  std::vector<float> out;
  out.reserve(needs.size());
  // Called only from inside the loop over `needs`, so the count it divides by is not zero.
  const auto even = [&] { return width / static_cast<float>(needs.size()); };
  for (const auto& n : needs) {
    const float text = std::max(n.text, n.word);
    // When all texts fit, the slack is shared by text width: 30 and 50 in 100 become 37.5 and
    // 62.5. When only the words fit, the rest follows the wrapping: words 20 and 30 with texts 40
    // and 110 leave 50 to split 20 to 80, giving 30 and 70.
    if (texts <= width) out.push_back(texts > 0 ? text + (width - texts) * text / texts : even());
    else if (words <= width)
      out.push_back(n.word + (wrapping > 0 ? (width - words) * (text - n.word) / wrapping : 0));
    else out.push_back(std::min(n.word, cap));
  }
  return out;
}

std::vector<ColumnNeed> column_needs(const std::vector<std::vector<std::string_view>>& rows, std::size_t columns,
                                     bool header_row, float padding, const CellMeasure& measure) {
  std::vector<ColumnNeed> needs(columns);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool header = header_row && r == 0;
    // Cells beyond `columns` are ignored, and a short row simply adds nothing to the columns it
    // lacks.
    for (std::size_t c = 0; c < rows[r].size() && c < columns; ++c) {
      auto& need = needs[c];
      // Line breaks inside a cell are kept, so the widest single line counts. At one unit per
      // character and a padding of 4, "Peak flow\nm3/s" needs 4 + 4 = 8 for its words and 9 + 4 =
      // 13 for its text.
      for (const auto line : text::split(rows[r][c], '\n')) {
        need.text = std::max(need.text, measure(text::trim(line), header));
        for (const auto word : line_words(line)) need.word = std::max(need.word, measure(word, header));
      }
    }
  }
  // Added once per column after the maxima, so a column without any text still asks for its
  // padding.
  for (auto& need : needs) {
    need.word += padding;
    need.text += padding;
  }
  return needs;
}

bool breaks_line(char32_t c) { return text::is_white_space(c) && c != 0xA0 && c != 0x2007 && c != 0x202F; }

// The results are views into `s`, so its text has to outlive them. Runs of breaking spaces yield
// no empty words.
std::vector<std::string_view> line_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < s.size();) {
    const auto [c, length] = text::decode_at(s, at);
    const bool gap = length > 0 && breaks_line(c);
    if (gap && in_word) out.push_back(s.substr(begin, at - begin));
    if (!gap && !in_word) begin = at;
    in_word = !gap;
    // A decoded length of 0 counts as part of a word, and moving on by at least one byte keeps the
    // loop from standing still.
    at += std::max<std::size_t>(1, length);
  }
  if (in_word) out.push_back(s.substr(begin));
  return out;
}

std::string Chart::caption() const {
  // The data's own range, not the axis': a log axis starts above zero, and the flows at
  // zero it cannot draw still belong to the data.
  auto range = value_range();
  bool any = false;
  for (const auto& series : series_)
    for (const auto& v : series.values) {
      if (!v || !std::isfinite(*v)) continue;
      // The first finite value replaces the axis range, so flat data reads "from 5.000 to 5.000"
      // and not the widened 4 to 6. Without any finite value the axis range stays.
      if (!any) range.low = range.high = *v;
      range.low = std::min(range.low, *v);
      range.high = std::max(range.high, *v);
      any = true;
    }
  const std::string first = x_.empty() ? std::string() : dates_in_text(x_.front(), date_format_);
  const std::string last = x_.empty() ? std::string() : dates_in_text(x_.back(), date_format_);
  return x_label_ + " from " + first + " to " + last + " \u00b7 " + y_label_ + " from " + format_number(range.low) +
         " to " + format_number(range.high);
}

void Chart::use_date_format(std::string format) {
  // The title is rewritten in place, so a caption taken from it earlier keeps the old form. This
  // has to come before `format` is moved away.
  title_ = dates_in_text(title_, format);
  date_format_ = std::move(format);
}

std::vector<ChartSegment> Chart::segments() const {
  // Positions are shares of the point count, matching x_ticks; the fallback of 1 avoids a division
  // by zero.
  const float d = x_.size() > 1 ? static_cast<float>(x_.size() - 1) : 1.0f;
  const auto range = value_range();
  const double span = range.high - range.low;
  const double log_low = log_scale_ ? std::log10(range.low) : 0;
  const double log_span = log_scale_ ? std::log10(range.high) - log_low : 1;
  const auto unit_y = [&](double v) {
    return static_cast<float>(log_scale_ ? (std::log10(v) - log_low) / log_span : (v - range.low) / span);
  };
  const auto drawable = [&](const std::optional<double>& v) { return is_drawable(v) && (!log_scale_ || *v > 0); };
  std::vector<ChartSegment> out;
  for (std::size_t k = 0; k < series_.size(); ++k) {
    const auto& v = series_[k].values;
    for (std::size_t i = 1; i < v.size(); ++i) {
      // Both ends have to be drawable. The values 1, missing, 3, 4 give one segment, from x = 2/3
      // to 1, and a value alone between two gaps draws nothing.
      if (!drawable(v[i - 1]) || !drawable(v[i])) continue;
      out.push_back({k, static_cast<float>(i - 1) / d, unit_y(*v[i - 1]), static_cast<float>(i) / d, unit_y(*v[i])});
    }
  }
  return out;
}

// Values go out as stored, with the log scale only as a flag; colours and the date format are not
// included.
json::value Chart::to_json() const {
  json::array x;
  x.reserve(x_.size());
  for (const auto& label : x_) x.emplace_back(label);
  json::array series;
  for (const auto& s : series_) {
    json::array values;
    values.reserve(s.values.size());
    // A missing value becomes null and is not left out, so that each value still lines up with its
    // x label.
    for (const auto& v : s.values) values.push_back(v ? json::number(*v) : json::value(nullptr));
    series.push_back(json::object{{"label", s.label}, {"values", std::move(values)}});
  }
  return json::object{{"title", title_},
                      {"x_label", x_label_},
                      {"y_label", y_label_},
                      {"log_scale", log_scale_},
                      {"x", std::move(x)},
                      {"series", std::move(series)}};
}

json::value Block::to_json() const {
  // One overload for each kind of block and no catch-all, so a new kind in the variant does not
  // compile until it is handled here.
  struct Visitor {
    json::value operator()(const Text& b) const { return json::object{{"type", "text"}, {"text", b.text}}; }
    json::value operator()(const Note& b) const { return json::object{{"type", "note"}, {"text", b.text}}; }
    json::value operator()(const Facts& b) const {
      json::array items;
      for (const auto& [label, value] : b.items) items.push_back(json::object{{"label", label}, {"value", value}});
      return json::object{{"type", "facts"}, {"items", std::move(items)}};
    }
    json::value operator()(const Table& b) const {
      json::array columns(b.columns.begin(), b.columns.end());
      json::array rows;
      for (const auto& row : b.rows) rows.push_back(json::array(row.begin(), row.end()));
      return json::object{
          {"type", "table"}, {"columns", std::move(columns)}, {"rows", std::move(rows)}, {"caption", b.caption}};
    }
    json::value operator()(const Chart& c) const { return json::object{{"type", "chart"}, {"chart", c.to_json()}}; }
    json::value operator()(const Heading& b) const { return json::object{{"type", "heading"}, {"text", b.text}}; }
    json::value operator()(const Notice& b) const { return json::object{{"type", "notice"}, {"text", b.text}}; }
  };
  return std::visit(Visitor{}, content);
}

json::value Section::to_json() const {
  json::array out;
  for (const auto& b : blocks) out.push_back(b.to_json());
  return json::object{{"id", id}, {"heading", heading}, {"blocks", std::move(out)}};
}

json::value Document::to_json() const {
  json::array out;
  for (const auto& s : sections) out.push_back(s.to_json());
  return json::object{{"title", title},
                      {"subtitle", subtitle},
                      {"notice", notice},
                      {"footer", footer},
                      {"sections", std::move(out)}};
}

std::string Caption::label() const { return kind + " " + std::to_string(number); }

std::string Caption::full() const { return text.empty() ? label() + "." : label() + ". " + text; }

// A header without rows counts, and so does a cell whose text is empty; only the presence of cells
// is tested.
bool has_cells(const Block::Table& table) {
  return !table.columns.empty() ||
         std::any_of(table.rows.begin(), table.rows.end(), [](const auto& row) { return !row.empty(); });
}

// Every call uses up a number, so each chart may be passed only once per run through the document.
Caption Captions::figure(const Chart& chart) { return {"Figure", ++figures_, chart.title()}; }

std::optional<Caption> Captions::table(const Block::Table& table, const Section& section) {
  // Returns before the counter moves, so a table without cells leaves no hole in the numbering:
  // full, empty, full gives 1, none, 2.
  if (!has_cells(table)) return std::nullopt;
  return Caption{"Table", ++tables_, table.caption.empty() ? section.heading : table.caption};
}

bool leads_in(const std::vector<Block>& blocks, std::size_t k) {
  // The bounds test comes first, which makes the last block, or a k past the end, false without
  // reading it. Only the very next block counts, so a note in between ends the link.
  if (k + 1 >= blocks.size() || !std::holds_alternative<Block::Text>(blocks[k].content)) return false;
  const auto& next = blocks[k + 1].content;
  if (const auto* table = std::get_if<Block::Table>(&next)) return has_cells(*table);
  return std::holds_alternative<Chart>(next);
}

}  // namespace tolvane::report_documents

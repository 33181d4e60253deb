// The pass over one forcing file's text: which values a block holds, which month each
// falls in, and the tokens the change rewrites; the bytes between tokens stay.
#include "services/model_changes/climate/rewrites.hpp"

#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "services/model_changes/climate/forcing_number.hpp"
#include "services/model_changes/window.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

namespace tolvane::model_changes::climate {

using raven_text::Span;

namespace {

constexpr double kNeutral = 1e-12;
constexpr std::size_t kYearly = 12;

bool neutral_factor(double f) { return std::abs(f - 1) <= kNeutral; }
bool is_blank(double x) { return std::abs(x + 1.2345) < 1e-9; }

// Which of the change's rules a variable falls under.
enum class Kind : unsigned char { None, Temperature, Precipitation, Pet };

Kind classify(std::string_view variable) {
  // Raven reads MAX_TEMPERATURE and MIN_TEMPERATURE as the daily extremes.
  if (text::istarts_with_ascii(variable, "TEMP") || text::iequals_ascii(variable, "MAX_TEMPERATURE") ||
      text::iequals_ascii(variable, "MIN_TEMPERATURE"))
    return Kind::Temperature;
  if (text::istarts_with_ascii(variable, "PRECIP") || text::iequals_ascii(variable, "RAINFALL") || text::iequals_ascii(variable, "SNOWFALL"))
    return Kind::Precipitation;
  if (text::iequals_ascii(variable, "PET") || text::iequals_ascii(variable, "OW_PET") || text::istarts_with_ascii(variable, "PET_")) return Kind::Pet;
  return Kind::None;
}

// The change month by month, with the yearly change at slot 12. A change that is the same
// in every month keeps that very value as its yearly one, not a mean that rounding could
// move by an ulp.
struct Deltas {
  std::array<double, 13> temperature{};
  std::array<double, 13> factor{};
  double pet = 1;

  Deltas(const ClimateChange& c, bool varies) : pet(c.pet_factor) {
    double t = 0, f = 0;
    for (std::size_t m = 0; m < 12; ++m) {
      temperature[m] = c.temperature[m];
      factor[m] = c.precipitation[m];
      t += c.temperature[m];
      f += c.precipitation[m];
    }
    temperature[kYearly] = varies ? t / 12 : c.temperature[0];
    factor[kYearly] = varies ? f / 12 : c.precipitation[0];
  }

  std::optional<double> adjust(Kind kind, std::size_t slot, double x) const {
    if (is_blank(x)) return std::nullopt;
    switch (kind) {
      case Kind::Temperature:
        if (temperature[slot] != 0) return x + temperature[slot];
        return std::nullopt;
      case Kind::Precipitation:
        if (!neutral_factor(factor[slot])) return std::max(x * factor[slot], 0.0);
        return std::nullopt;
      case Kind::Pet:
        if (!neutral_factor(pet)) return std::max(x * pet, 0.0);
        return std::nullopt;
      case Kind::None:
        break;
    }
    return std::nullopt;
  }
};

// The keyword of a directive: its text up to the first white space or comma.
std::string_view keyword_of(std::string_view code) {
  std::size_t end = 0;
  while (end < code.size() && code[end] != ',' && text::whitespace_length(code, end) == 0) ++end;
  return code.substr(0, end);
}

// ---- block headers ------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A date as Raven writes it in series headers: a four-digit year, then "-" or "/" between
// the parts ("1954-01-01", "1987/10/01"). The calendar itself is checked by the parser.
bool is_header_date(std::string_view s) {
  if (s.size() < 8 || (s[4] != '-' && s[4] != '/')) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i < 4 ? !is_digit(s[i]) : !(is_digit(s[i]) || s[i] == s[4])) return false;
  return true;
}

// "0:00:00" or "00:00:00": a one- or two-digit hour, then minutes and seconds.
bool is_header_time(std::string_view s) {
  std::size_t hour = 0;
  while (hour < s.size() && hour < 3 && is_digit(s[hour])) ++hour;
  if (hour == 0 || hour > 2 || s.size() != hour + 6) return false;
  const std::string_view rest = s.substr(hour);
  return rest[0] == ':' && is_digit(rest[1]) && is_digit(rest[2]) && rest[3] == ':' && is_digit(rest[4]) &&
         is_digit(rest[5]);
}

struct Dating {
  tabular::DateTime start;
  double step_days = 0;
};

// The first data line of a block: date, optional time of day, time step in days (a header
// of a date and a count reads the count as the step, as Raven does).
std::optional<Dating> read_header(std::string_view code) {
  const auto words = text::split_ws(code);
  if (words.size() < 2 || !is_header_date(words[0])) return std::nullopt;
  auto start = tabular::parse_datetime(words[0]);
  if (!start) return std::nullopt;
  std::size_t step_at = 1;
  const std::string_view time = words[1].substr(0, words[1].find('.'));
  if (is_header_time(time)) {
    if (auto with_time = tabular::parse_datetime(std::string(words[0]) + " " + std::string(time))) {
      start = with_time;
      step_at = 2;
    }
  }
  if (words.size() <= step_at) return std::nullopt;
  auto step = forcing_number(words[step_at]);
  if (!step || !(*step > 0)) return std::nullopt;
  return Dating{*start, *step};
}

// ---- the pass over one file -----------------------------------------------------------

enum class Block : unsigned char { Outside, Data, Multi, Observation };

// Appends one line to an output text: as it stands, or with some of its tokens replaced by
// new values, the bytes between tokens copied as they are.
class Rewriter {
 public:
  Rewriter(std::string_view line, std::string& out) : line_(line), out_(out) {}
  void replace(Span span, double value) {
    out_.append(line_.substr(done_, span.start - done_));
    out_ += raven_text::format_value(value);
    done_ = span.end;
    ++count_;
  }
  // Appends what is left of the line; answers how many tokens were replaced.
  std::size_t finish() {
    out_.append(line_.substr(done_));
    return count_;
  }

 private:
  std::string_view line_;
  std::string& out_;
  std::size_t done_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

class Pass {
 public:
  Pass(const ClimateChange& change, bool varies, Layout layout)
      : change_(change), deltas_(change, varies), varies_(varies), layout_(layout),
        any_temperature_(std::any_of(change.temperature.begin(), change.temperature.end(),
                                     [](double t) { return t != 0; })) {}

  // Appends the line, rewritten where the change asks, to `out`; true when it was rewritten.
  bool line(std::string_view line, std::string& out) {
    Rewriter rewrite(line, out);
    const std::string_view code_part = raven_text::strip_comment(line);
    const std::string_view code = text::trim(code_part);
    if (!code.empty()) {
      if (code.front() == ':') directive(rewrite, code_part, code);
      else data_line(rewrite, code_part, code);
    }
    return rewrite.finish() > 0;
  }

  const ClimateCounts& counts() const { return counts_; }

  // Whether a line that starts with `head` leaves the pass as it is, whatever follows: a
  // comment from its start, or values where no block the change reads is open.
  bool passes_over(std::string_view head) const {
    const std::string_view code_part = raven_text::strip_comment(head);
    const std::string_view code = text::trim(code_part);
    if (code.empty()) return code_part.size() < head.size();
    return code.front() != ':' && (block_ == Block::Outside || block_ == Block::Observation);
  }

 private:
  void start_block(Block kind) {
    block_ = kind;
    header_read_ = false;
    dating_.reset();
    position_ = 0;
    columns_.clear();
    data_kind_ = Kind::None;
  }

  void directive(Rewriter& rewrite, std::string_view code_part, std::string_view code) {
    const std::string_view keyword = keyword_of(code);
    if (layout_ == Layout::EnsimTable) return table_directive(keyword, code);
    // Raven knows these commands in this letter case only: another case is a line it ignores
    // (checked with Raven 4.12), and the change leaves it so.
    if (keyword == ":Data") {
      start_block(Block::Data);
      raven_text::token_spans(code, spans_);
      data_kind_ = spans_.size() > 1 ? classify(token(code, spans_[1])) : Kind::None;
    } else if (keyword == ":MultiData") {
      start_block(Block::Multi);
    } else if (keyword == ":Parameters") {
      if (block_ != Block::Multi) return;
      raven_text::token_spans(code, spans_);
      columns_.clear();
      for (std::size_t k = 1; k < spans_.size(); ++k) columns_.push_back(classify(token(code, spans_[k])));
    } else if (keyword == ":ObservationData" || keyword == ":ObservationWeights" || keyword == ":IrregularObservations") {
      start_block(Block::Observation);
    } else if (keyword == ":EndData" || keyword == ":EndMultiData" || keyword == ":EndObservationData" ||
               keyword == ":EndObservationWeights" ||
               // Raven ends irregular observations after their count of rows, whatever line
               // follows (checked with Raven 4.12).
               text::iequals_ascii(keyword, ":EndIrregularObservations")) {
      start_block(Block::Outside);
    } else if (keyword == ":MonthlyAveTemperature" || keyword == ":MonthlyMaxTemperature" ||
               keyword == ":MonthlyMinTemperature") {
      if (!any_temperature_) return;
      if (!change_.shift_temperature_normals) {
        ++counts_.normals_unchanged;
        return;
      }
      if (rewrite_after_keyword(rewrite, code_part, 12, [&](std::size_t m, double v) -> std::optional<double> {
            if (change_.temperature[m] == 0) return std::nullopt;
            return v + change_.temperature[m];
          }))
        ++counts_.normals_shifted;
    } else if (keyword == ":MonthlyAveEvaporation") {
      if (neutral_factor(change_.pet_factor)) return;
      counts_.adjusted += rewrite_after_keyword(rewrite, code_part, SIZE_MAX, [&](std::size_t, double v) {
        return std::optional<double>(std::max(v * change_.pet_factor, 0.0));
      });
    }
  }

  // An EnSim table's header: its rows, one time step each, follow ":EndHeader".
  void table_directive(std::string_view keyword, std::string_view code) {
    auto words = text::split_ws(code);
    words.erase(words.begin());
    if (text::iequals_ascii(keyword, ":ColumnName")) {
      columns_.clear();
      for (auto name : words) columns_.push_back(classify(name));
    } else if (text::iequals_ascii(keyword, ":StartTime")) {
      table_start_ = data_pipeline::ensim_start_time(words);
    } else if (text::iequals_ascii(keyword, ":DeltaT")) {
      table_step_ = words.empty() ? std::nullopt : data_pipeline::ensim_delta_t(words.front());
    } else if (text::iequals_ascii(keyword, ":Format")) {
      period_ending_ = !words.empty() && words.front() == "PeriodEnding";
    } else if (text::iequals_ascii(keyword, ":EndHeader")) {
      block_ = Block::Multi;
      header_read_ = true;
      position_ = 0;
      dating_.reset();
      if (table_start_ && table_step_) {
        const auto start = period_ending_ ? add_seconds(*table_start_, -std::round(*table_step_ * 86400)) : table_start_;
        if (start) dating_ = Dating{*start, *table_step_};
      }
    }
  }

  // Rewrites up to `limit` numeric tokens after the keyword; answers how many it rewrote.
  template <typename NewValue>
  std::size_t rewrite_after_keyword(Rewriter& rewrite, std::string_view code_part, std::size_t limit,
                                    NewValue new_value) {
    raven_text::token_spans(code_part, spans_);
    std::size_t rewritten = 0;
    for (std::size_t k = 1; k < spans_.size() && k - 1 < limit; ++k) {
      auto value = forcing_number(token(code_part, spans_[k]));
      if (!value) continue;
      if (auto changed = new_value(k - 1, *value)) {
        rewrite.replace(spans_[k], *changed);
        ++rewritten;
      }
    }
    return rewritten;
  }

  void data_line(Rewriter& rewrite, std::string_view code_part, std::string_view code) {
    if (block_ == Block::Outside || block_ == Block::Observation) return;
    if (!header_read_) {
      header_read_ = true;
      dating_ = read_header(code);
      return;
    }
    raven_text::token_spans(code_part, spans_);
    std::size_t adjusted = 0;
    if (block_ == Block::Data) {
      if (data_kind_ != Kind::None) {
        for (std::size_t k = 0; k < spans_.size(); ++k)
          adjusted += adjust_token(rewrite, code_part, spans_[k], data_kind_, slot_of(position_ + k));
      }
      position_ += spans_.size();
    } else {
      const std::size_t slot = slot_of(position_++);
      const std::size_t n = std::min(spans_.size(), columns_.size());
      for (std::size_t k = 0; k < n; ++k)
        if (columns_[k] != Kind::None) adjusted += adjust_token(rewrite, code_part, spans_[k], columns_[k], slot);
    }
    counts_.adjusted += adjusted;
    if (!dating_ && varies_) counts_.undated += adjusted;
  }

  static std::string_view token(std::string_view line, Span s) { return line.substr(s.start, s.end - s.start); }

  std::size_t adjust_token(Rewriter& rewrite, std::string_view code_part, Span span, Kind kind, std::size_t slot) {
    auto value = forcing_number(token(code_part, span));
    if (!value) return 0;
    auto changed = deltas_.adjust(kind, slot, *value);
    if (!changed) return 0;
    rewrite.replace(span, *changed);
    return 1;
  }

  // The month of the value at `index` in its block, or the yearly slot when its date is
  // unknown or cannot be represented. Only a change that varies by month needs it.
  std::size_t slot_of(std::uint64_t index) const {
    if (!varies_ || !dating_) return kYearly;
    const double seconds = std::round(static_cast<double>(index) * dating_->step_days * 86400);
    const auto at = add_seconds(dating_->start, seconds);
    if (!at) return kYearly;
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(*at)};
    return static_cast<unsigned>(date.month()) - 1;
  }

  const ClimateChange& change_;
  Deltas deltas_;
  bool varies_;
  Layout layout_;
  bool any_temperature_;
  std::optional<tabular::DateTime> table_start_;
  std::optional<double> table_step_;
  bool period_ending_ = false;
  ClimateCounts counts_;

  Block block_ = Block::Outside;
  bool header_read_ = false;
  std::optional<Dating> dating_;
  std::uint64_t position_ = 0;  // values of a :Data block, rows of a :MultiData block
  Kind data_kind_ = Kind::None;
  std::vector<Kind> columns_;

  std::vector<Span> spans_;
};

namespace {

// Appends the line with the name it gives replaced by `name`; false when it names no file.
bool rename(std::string_view line, const std::string& name, std::string& out) {
  const auto named = model_reader::namings_in(line);
  if (named.empty()) return false;
  out.append(line.substr(0, named.front().offset));
  out += name;
  out.append(line.substr(named.front().offset + named.front().name.size()));
  return true;
}

}  // namespace

ForcingLines::ForcingLines(const ClimateChange& change, Layout layout, std::span<const NameEdit> edits)
    : pass_(std::make_unique<Pass>(change, change.varies_by_month(), layout)), edits_(edits) {}

ForcingLines::~ForcingLines() = default;

bool ForcingLines::line(std::string_view line, std::string& out) {
  ++number_;
  while (next_ < edits_.size() && edits_[next_].line < number_) ++next_;
  if (next_ < edits_.size() && edits_[next_].line == number_ && rename(line, edits_[next_].name, out))
    return true;
  return pass_->line(line, out);
}

bool ForcingLines::passes_over(std::string_view head) {
  ++number_;
  return pass_->passes_over(head);
}

const ClimateCounts& ForcingLines::counts() const { return pass_->counts(); }

bool ClimateChange::is_identity() const {
  return std::all_of(temperature.begin(), temperature.end(), [](double t) { return t == 0; }) &&
         std::all_of(precipitation.begin(), precipitation.end(), neutral_factor) && neutral_factor(pet_factor);
}

bool ClimateChange::varies_by_month() const {
  for (std::size_t m = 1; m < 12; ++m)
    if (!(temperature[m] == temperature[0]) || !(precipitation[m] == precipitation[0])) return true;
  return false;
}

std::optional<double> ClimateChange::adjust(std::string_view variable, std::optional<unsigned> month,
                                            double value) const {
  const Deltas deltas(*this, varies_by_month());
  return deltas.adjust(classify(variable), month ? *month : kYearly, value);
}

}  // namespace tolvane::model_changes::climate

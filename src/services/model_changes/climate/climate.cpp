#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/model_changes/climate/climate.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "core/regular_file.hpp"
#include "services/hydrograph_csv/csv_scan.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/named_files.hpp"
#include "services/rvp_params/raven_text.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/model_changes/model_files.hpp"
#include "services/model_changes/window.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::model_changes::climate {

namespace fs = std::filesystem;
using rvp_params::Span;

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

// A value token as a finite number; "nan" and "inf" are left as they are written.
std::optional<double> finite_number(std::string_view token) {
  auto v = rvp_params::parse_number(token);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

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
  auto step = finite_number(words[step_at]);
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
    out_ += rvp_params::format_value(value);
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

// A value token read as std::from_chars reads it, with the leading "+" the shared number
// syntax allows; "nan", "inf" and anything else that is no finite number are left as written.
std::optional<double> value_of(std::string_view token) {
  std::string_view body = token;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || (body.front() == '-' && token.front() == '+')) return std::nullopt;
  double value = 0;
  const char* end = body.data() + body.size();
  // Most forcing values are short plain decimals, read exactly as from_chars reads them.
  if (const char* p = hydrograph_csv::read_short_decimal(body.data(), end, value))
    return p == end ? std::optional<double>(value) : std::nullopt;
  const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return finite_number(token);  // the shared reader settles these
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The two layouts of forcing a pass reads: an .rvt's blocks, or an EnSim table whose
// header names and dates its columns.
enum class Layout : unsigned char { Rvt, EnsimTable };

class Pass {
 public:
  Pass(const ClimateChange& change, bool varies, Layout layout = Layout::Rvt)
      : change_(change), deltas_(change, varies), varies_(varies), layout_(layout),
        any_temperature_(std::any_of(change.temperature.begin(), change.temperature.end(),
                                     [](double t) { return t != 0; })) {}

  // Appends the line, rewritten where the change asks, to `out`; true when it was rewritten.
  bool line(std::string_view line, std::string& out) {
    Rewriter rewrite(line, out);
    const std::string_view code_part = rvp_params::strip_comment(line);
    const std::string_view code = text::trim(code_part);
    if (!code.empty()) {
      if (code.front() == ':') directive(rewrite, code_part, code);
      else data_line(rewrite, code_part, code);
    }
    return rewrite.finish() > 0;
  }

  const ClimateCounts& counts() const { return counts_; }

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
    if (text::iequals_ascii(keyword, ":Data")) {
      start_block(Block::Data);
      const auto words = text::split_ws(code);
      data_kind_ = words.size() > 1 ? classify(words[1]) : Kind::None;
    } else if (text::iequals_ascii(keyword, ":MultiData")) {
      start_block(Block::Multi);
    } else if (text::iequals_ascii(keyword, ":Parameters")) {
      if (block_ != Block::Multi) return;
      rvp_params::token_spans(code, spans_);
      columns_.clear();
      for (std::size_t k = 1; k < spans_.size(); ++k) columns_.push_back(classify(token(code, spans_[k])));
    } else if (text::iequals_ascii(keyword, ":ObservationData") || text::iequals_ascii(keyword, ":ObservationWeights") ||
               text::iequals_ascii(keyword, ":IrregularObservations")) {
      start_block(Block::Observation);
    } else if (text::iequals_ascii(keyword, ":EndData") || text::iequals_ascii(keyword, ":EndMultiData") ||
               text::iequals_ascii(keyword, ":EndObservationData") || text::iequals_ascii(keyword, ":EndObservationWeights") ||
               text::iequals_ascii(keyword, ":EndIrregularObservations")) {
      start_block(Block::Outside);
    } else if (text::iequals_ascii(keyword, ":MonthlyAveTemperature") || text::iequals_ascii(keyword, ":MonthlyMaxTemperature") ||
               text::iequals_ascii(keyword, ":MonthlyMinTemperature")) {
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
    } else if (text::iequals_ascii(keyword, ":MonthlyAveEvaporation")) {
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
    rvp_params::token_spans(code_part, spans_);
    std::size_t rewritten = 0;
    for (std::size_t k = 1; k < spans_.size() && k - 1 < limit; ++k) {
      auto value = value_of(token(code_part, spans_[k]));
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
    rvp_params::token_spans(code_part, spans_);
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
    auto value = value_of(token(code_part, span));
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

// ---- reading the change ---------------------------------------------------------------

std::optional<double> number_from(const json::value& v, bool trim_text) {
  if (auto n = json::as_number(v)) return std::isfinite(*n) ? n : std::nullopt;
  if (!v.is_string()) return std::nullopt;
  std::string_view text = v.get_string();
  if (trim_text) text = text::trim(text);
  return finite_number(text);
}

std::optional<double> key_number(const json::object& o, std::string_view key) {
  const json::value* v = json::find(o, key);
  return v ? number_from(*v, false) : std::nullopt;
}

std::optional<std::array<double, 12>> monthly(const json::object& o, std::string_view key) {
  const json::value* v = json::find(o, key);
  if (!v || !v->is_array() || v->get_array().size() != 12) return std::nullopt;
  std::array<double, 12> out{};
  for (std::size_t m = 0; m < 12; ++m) {
    auto n = number_from(v->get_array()[m], true);
    if (!n) return std::nullopt;
    out[m] = *n;
  }
  return out;
}

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

// The value as the scenario reads it, or every month's when its monthly form is given.
struct Given {
  std::optional<std::array<double, 12>> months;
  std::optional<double> value;
};

void check_range(const Given& given, double low, double high, const std::function<std::string(std::string)>& refusal) {
  auto check = [&](double v, std::string where) {
    if (!(v >= low && v <= high)) throw AppError::bad_request(refusal(rvp_params::format_value(v) + where));
  };
  if (given.months) {
    for (std::size_t m = 0; m < 12; ++m) check((*given.months)[m], " in " + std::string(kMonths[m]));
  } else if (given.value) {
    check(*given.value, "");
  }
}

// ---- the model's forcing files ----------------------------------------------------------

// Redirects are followed this many files down, so circles end.
constexpr unsigned kDeepestRedirect = 2;

bool is_redirect(const rvp_params::NamedFile& named) { return text::iequals_ascii(named.directive, ":RedirectToFile"); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The climate pass over a model's forcing: every .rvt file the model reads inside its
// folder, rewritten in place, and every file outside the folder that they reach through
// :RedirectToFile, whose changed copy is written into the folder under the original's name
// and redirected to instead. A file outside the folder is only ever read.
class ForcingRewrite {
 public:
  ForcingRewrite(const fs::path& model_dir, std::vector<fs::path> inside, const ClimateChange& change)
      : model_dir_(model_dir), inside_(std::move(inside)), change_(change), varies_(change.varies_by_month()) {}

  ClimateCounts run() {
    for (const auto& path : inside_) {
      const text::ModelText read = text::read_model_file(path);
      bool changed = false;
      std::string out = rewritten(read.text, label_of(path), 0, changed);
      // A scratch copy's file, written back in the encoding it was read in: unflushed.
      if (changed)
        files::env().write(path, text::model_bytes(out, read.encoding, path.filename().string()), files::Flush::None);
    }
    if (total_.adjusted == 0 && missing_) total_.missing_file = missing_;
    return total_;
  }

 private:
  std::string label_of(const fs::path& path) const {
    const fs::path relative = path.lexically_relative(model_dir_);
    return project_store::path_text(rvp_params::lies_outside(model_dir_, path) ? path : relative);
  }

  // The text with the change made and its redirects to changed outside files pointed at
  // their copies; `changed` tells whether it differs.
  std::string rewritten(std::string_view text, const std::string& label, unsigned depth, bool& changed) {
    std::vector<rvp_params::NamedFile> redirects = rvp_params::named_files(text);
    std::erase_if(redirects, [](const auto& named) { return !is_redirect(named); });
    const std::string_view ending = text::line_ending_of(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8 + ending.size());
    Pass pass(change_, varies_, Layout::Rvt);
    std::size_t number = 0, next = 0;
    for (std::string_view line : text::split_lines(text)) {
      ++number;
      if (next < redirects.size() && redirects[next].line == number) {
        const rvp_params::NamedFile& named = redirects[next++];
        if (auto copy = redirected_copy(named, label, depth)) {
          const auto at = named.offset - static_cast<std::size_t>(line.data() - text.data());
          out.append(line.substr(0, at));
          out += *copy;
          out.append(line.substr(at + named.name.size()));
          out += ending;
          changed = true;
          continue;
        }
      }
      if (pass.line(line, out)) changed = true;
      out += ending;
    }
    total_ += pass.counts();
    return out;
  }

  // The name of the changed copy of the outside file a redirect names; none when the file
  // lies inside the folder, is missing (noted) or needs no change.
  std::optional<std::string> redirected_copy(const rvp_params::NamedFile& named, const std::string& label,
                                             unsigned depth) {
    const fs::path target = rvp_params::where_raven_reads(model_dir_, named.name);
    if (!rvp_params::exists_at(target)) {
      if (!missing_) missing_ = rvp_params::missing_file_sentence(named, label);
      return std::nullopt;
    }
    // A pipe or a folder outside is left to Raven; the model reader refuses redirects
    // deeper than Raven reads before any pass starts.
    if (!rvp_params::lies_outside(model_dir_, target) || depth >= kDeepestRedirect || !is_regular(target))
      return std::nullopt;
    if (auto seen = copies_.find(target); seen != copies_.end()) return seen->second;
    copies_.emplace(target, std::nullopt);  // a circle ends here
    const text::ModelText read = text::read_model_file(target);
    bool changed = false;
    std::string out = rewritten(read.text, label_of(target), depth + 1, changed);
    if (!changed) return std::nullopt;
    std::string name = free_name(target);
    files::env().write(model_dir_ / name, text::model_bytes(out, read.encoding, name), files::Flush::None);
    copies_[target] = name;
    return name;
  }

  // The original's file name, or "{stem}_2{ext}", "_3", ... when the folder holds that name.
  std::string free_name(const fs::path& original) const {
    const std::string stem = original.stem().string(), ext = original.extension().string();
    std::string name = original.filename().string();
    for (unsigned k = 2; rvp_params::exists_at(model_dir_ / name); ++k) name = stem + "_" + std::to_string(k) + ext;
    return name;
  }

  const fs::path& model_dir_;
  std::vector<fs::path> inside_;
  const ClimateChange& change_;
  bool varies_;
  ClimateCounts total_;
  std::optional<std::string> missing_;
  std::map<fs::path, std::optional<std::string>> copies_;
};

}  // namespace

void check_climate_limits(const json::value& parameters) {
  if (!parameters.is_object()) return;
  const json::object& p = parameters.get_object();
  const std::string most_change = rvp_params::format_value(kMostTemperatureChange);
  const std::string most_factor = rvp_params::format_value(kMostFactor);
  check_range({monthly(p, "monthly_temperature_delta"), key_number(p, "temperature_delta")},
              -kMostTemperatureChange, kMostTemperatureChange, [&](std::string given) {
                return "Temperature changes should be between \u2212" + most_change + " \u00b0C and +" + most_change +
                       " \u00b0C (this scenario asks " + given + ").";
              });
  check_range({monthly(p, "monthly_precipitation_factor"), key_number(p, "precipitation_factor")},
              0, kMostFactor, [&](std::string given) {
                return "Precipitation factors should be between 0 and " + most_factor + " (this scenario asks " +
                       given + "); a negative factor would mean less than no precipitation.";
              });
  check_range({std::nullopt, key_number(p, "pet_factor")}, 0, kMostFactor, [&](std::string given) {
    return "Evaporation factors should be between 0 and " + most_factor + " (this scenario asks " + given + ").";
  });
}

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

ClimateCounts& ClimateCounts::operator+=(const ClimateCounts& o) {
  adjusted += o.adjusted;
  undated += o.undated;
  normals_shifted += o.normals_shifted;
  normals_unchanged += o.normals_unchanged;
  if (!missing_file) missing_file = o.missing_file;
  return *this;
}

ClimateChange climate_change_from(const json::value& parameters) {
  static const json::object kEmpty;
  const json::object& p = parameters.is_object() ? parameters.get_object() : kEmpty;
  ClimateChange c;
  const double t = key_number(p, "temperature_delta").value_or(0);
  const double f = key_number(p, "precipitation_factor").value_or(1);
  if (auto months = monthly(p, "monthly_temperature_delta")) c.temperature = *months;
  else c.temperature.fill(t);
  if (auto months = monthly(p, "monthly_precipitation_factor")) {
    for (std::size_t m = 0; m < 12; ++m) c.precipitation[m] = std::max((*months)[m], 0.0);
  } else {
    c.precipitation.fill(f);
  }
  c.pet_factor = std::max(key_number(p, "pet_factor").value_or(1), 0.0);
  if (const json::value* v = json::find(p, "shift_temperature_normals"); v && v->is_bool())
    c.shift_temperature_normals = v->get_bool();
  return c;
}

ClimateCounts adjust_rvt_lines(std::vector<std::string>& lines, const ClimateChange& change, bool varies_by_month) {
  Pass pass(change, varies_by_month);
  std::string rewritten;
  for (auto& line : lines) {
    rewritten.clear();
    if (pass.line(line, rewritten)) line.swap(rewritten);
  }
  return pass.counts();
}

namespace {

// Rewrites one file's forcing; writes it back only when something in it changed.
ClimateCounts rewrite_forcing_file(const fs::path& path, const ClimateChange& change, bool varies, Layout layout) {
  // The file's lines go straight into its new text, joined as the line model joins them:
  // one copy of the file beside the text read.
  const text::ModelText read = text::read_model_file(path);
  const std::string& text = read.text;
  const std::string_view ending = text::line_ending_of(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8 + ending.size());
  Pass pass(change, varies, layout);
  for (std::string_view line : text::split_lines(text)) {
    pass.line(line, out);
    out += ending;
  }
  const ClimateCounts& counts = pass.counts();
  // A scratch copy's file, written back in the encoding it was read in: unflushed.
  if (counts.adjusted + counts.normals_shifted > 0)
    files::env().write(path, text::model_bytes(out, read.encoding, path.filename().string()), files::Flush::None);
  return counts;
}

using model_reader::ForcingBlock;
using FileKind = model_reader::Kind;
using model_reader::Model;
using model_reader::ModelFile;

bool is_netcdf(const ForcingBlock& block) {
  return block.form == ForcingBlock::Form::Gridded || block.form == ForcingBlock::Form::Station ||
         block.form == ForcingBlock::Form::NetCdfData;
}

// The text files of the model's time series and the EnSim tables its gauges read, each once.
std::vector<const ModelFile*> forcing_inputs(const Model& model) {
  std::vector<const ModelFile*> out;
  auto seen = [&](const ModelFile& f) {
    return std::any_of(out.begin(), out.end(), [&](const ModelFile* o) { return o->inode == f.inode && o->device == f.device; });
  };
  for (const ModelFile& f : model.files) {
    const bool series = f.kind == FileKind::EnsimTable ||
                        (f.kind != FileKind::NetCdf && model.main_kind_of(f) == FileKind::Rvt);
    if (series && !(f.problem == model_reader::Problem::None && seen(f))) out.push_back(&f);
  }
  return out;
}

}  // namespace

std::optional<std::string> unchangeable_forcing(const Model& model) {
  for (const ModelFile* file : model.forcing_files())
    for (const ForcingBlock& block : file->forcing) {
      if (!is_netcdf(block)) continue;
      const std::string kind = block.form == ForcingBlock::Form::Gridded   ? "gridded NetCDF forcing"
                               : block.form == ForcingBlock::Form::Station ? "station NetCDF forcing"
                                                                           : "NetCDF forcing";
      const std::string source = block.data_file ? " from " + model.files[*block.data_file].label : std::string();
      return file->label + " reads " + kind + source;
    }
  return std::nullopt;
}

void check_climate_inputs(const Model& model) {
  const std::vector<const ModelFile*> inputs = forcing_inputs(model);
  if (auto refusal = model_reader::refusal_for(model, inputs)) throw AppError::bad_request(*refusal);
  if (model.main(FileKind::Rvt) == nullptr || !model.main(FileKind::Rvt)->readable())
    throw AppError::bad_request("The model reads no .rvt file, so it has no forcing to change.");
  if (auto found = unchangeable_forcing(model))
    throw AppError::bad_request("No temperature or precipitation forcing could be changed: " + *found +
                                ", which climate scenarios can't rewrite yet (only text forcing: :Data and "
                                ":MultiData blocks and EnSim .tb0 tables).");
  for (const ModelFile* f : inputs)
    if (f->kind == FileKind::EnsimTable && f->outside)
      throw AppError::bad_request("No forcing was changed: the EnSim table " + f->label +
                                  " lies outside the model folder. Copy it into the model folder and name the copy, "
                                  "so that the scenario can change it without changing the original.");
}

ClimateCounts apply_climate(const Model& model, const ClimateChange& change) {
  check_climate_inputs(model);
  const bool varies = change.varies_by_month();
  std::vector<fs::path> texts;
  std::vector<fs::path> tables;
  for (const ModelFile* f : forcing_inputs(model)) {
    if (f->outside) continue;  // reached through its naming file, and copied into the folder when changed
    (f->kind == FileKind::EnsimTable ? tables : texts).push_back(f->path);
  }
  ClimateCounts total = ForcingRewrite(model.model_dir, std::move(texts), change).run();
  for (const auto& path : tables) total += rewrite_forcing_file(path, change, varies, Layout::EnsimTable);
  return total;
}

bool has_temperature_normals(const Model& model) {
  return std::any_of(model.files.begin(), model.files.end(),
                     [](const ModelFile& f) { return f.readable() && f.temperature_normals; });
}

}  // namespace tolvane::model_changes::climate

#include "services/data_pipeline/coverage.hpp"

#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <span>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace tolvane::data_pipeline {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kDeepestRedirect = 2;

// A Raven line without its comment and outer white space; empty lines are passed over.
std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : text::split_lines(text)) {
    line = text::trim(raven_text::strip_comment(line));
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::optional<std::uint64_t> record_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// "1.0" days, or "01:00:00" as hours, minutes and seconds; 1 for anything else.
double time_step_days(const std::vector<std::string_view>& args) {
  if (args.empty()) return 1;
  if (auto days = raven_text::parse_number(args.front())) return *days;
  std::vector<double> parts;
  std::string_view rest = args.front();
  for (;;) {
    const auto colon = rest.find(':');
    if (auto n = raven_text::parse_number(rest.substr(0, colon))) parts.push_back(*n);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return parts.size() == 3 ? (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400 : 1;
}

// Whether a redirect's file lies inside `root`, judged on the names alone.
bool inside(const fs::path& root, std::string_view name, const fs::path& resolved) {
  if (fs::path(name).is_absolute()) return false;
  const fs::path relative = resolved.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

bool is_data_header(std::string_view line) {
  const auto words = text::split_ws(line);
  return (!words.empty() && text::iequals_ascii(words.front(), ":Data")) || text::istarts_with_ascii(line, ":MultiData");
}

}  // namespace

std::optional<std::string> utf8_file_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = files::try_read_file(path);
  if (!bytes) return std::nullopt;
  return text::decode_model_bytes(std::move(*bytes)).text;
}

std::optional<BlockHeader> read_block_header(const std::vector<std::string_view>& fields) {
  if (fields.size() < 4) return std::nullopt;
  auto start = tabular::parse_datetime(std::string(fields[0]) + " " + std::string(fields[1]));
  auto interval = raven_text::parse_number(fields[2]);
  auto count = record_count(fields[3]);
  if (!start || !interval || !count) return std::nullopt;
  return BlockHeader{*start, *interval, *count};
}

std::optional<tabular::DateTime> add_days(tabular::DateTime t, double days) {
  using std::chrono::nanoseconds;
  const double seconds = days * 86400;
  if (std::isnan(seconds)) return t;
  // Beyond this no whole number of nanoseconds fits 64 bits, whatever the start.
  constexpr double kLimit = 9.3e9;
  if (!(std::abs(seconds) < kLimit)) return std::nullopt;
  std::int64_t ns = 0, sum = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(seconds), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(t.time_since_epoch().count(), ns, &sum))
    return std::nullopt;
  return tabular::DateTime{nanoseconds{sum}};
}

std::optional<SimulationWindow> read_rvi_window(std::string_view rvi_text) {
  std::optional<tabular::DateTime> start, end;
  std::optional<double> duration;
  double time_step = 1;
  for (auto line : content_lines(rvi_text)) {
    const auto words = text::split_ws(line);
    const std::string_view keyword = words.front();
    const std::vector<std::string_view> args(words.begin() + 1, words.end());
    // Raven knows its commands in their own letter case only: ":startdate" is ignored.
    if (keyword == ":StartDate") {
      start = tabular::parse_datetime(text::join(std::span(words).subspan(std::min<std::size_t>(1, words.size())), " "));
    } else if (keyword == ":EndDate") {
      end = tabular::parse_datetime(text::join(std::span(words).subspan(std::min<std::size_t>(1, words.size())), " "));
    } else if (keyword == ":Duration") {
      duration = args.empty() ? std::nullopt : raven_text::parse_number(args.front());
    } else if (keyword == ":TimeStep") {
      time_step = time_step_days(args);
    }
  }
  if (!start) return std::nullopt;

  SimulationWindow window{*start, *start, 365, time_step};
  if (end && *end > *start) {
    // The end stays as written: days and back could lose a second of it.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(*end - *start);
    window.duration_days = static_cast<double>(seconds.count()) / 86400;
    window.end = *start + seconds;
    return window;
  }
  if (duration) window.duration_days = *duration;
  const auto window_end = add_days(*start, window.duration_days);
  if (!window_end) return std::nullopt;
  window.end = *window_end;
  return window;
}

json::object SimulationWindow::to_json() const {
  json::object window;
  window["start"] = header_time(start);
  window["end"] = header_time(end);
  window["duration_days"] = json::number(duration_days);
  window["time_step"] = json::number(time_step);
  return window;
}

std::optional<json::object> parse_rvi_window(std::string_view rvi_text) {
  auto window = read_rvi_window(rvi_text);
  if (!window) return std::nullopt;
  return window->to_json();
}

tabular::DateTime ForcingCoverage::last_record() const {
  if (count == 0) return start;
  return start + (end - start) / count * (count - 1);
}

std::optional<ForcingCoverage> forcing_coverage(std::string_view rvt_text, const fs::path& base_dir, unsigned depth,
                                                const std::optional<fs::path>& root) {
  const auto lines = content_lines(rvt_text);
  bool in_observations = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (text::istarts_with_ascii(line, ":ObservationData")) {
      in_observations = true;
    } else if (in_observations || text::istarts_with_ascii(line, ":EndObservationData")) {
      if (text::istarts_with_ascii(line, ":EndObservationData")) in_observations = false;
    } else if (is_data_header(line)) {
      std::size_t first = i + 1;
      while (first < lines.size() && lines[first].front() == ':') ++first;
      if (first == lines.size()) return std::nullopt;
      const auto fields = text::split_ws(lines[first]);
      // A line of date, interval and count without a time heads no block Raven reads.
      if (fields.size() <= 3) continue;
      const auto header = read_block_header(fields);
      if (!header) return std::nullopt;
      const auto end = add_days(header->start, static_cast<double>(header->count) * header->interval_days);
      if (!end) return std::nullopt;
      return ForcingCoverage{header->count, header->start, *end, std::nullopt};
    } else if (auto table = ensim_series_file(line)) {
      // A gauge's EnSim table is forcing of its own, read from the model folder like a redirect.
      const fs::path path = base_dir / *table;
      if (root && !inside(*root, *table, path)) continue;
      const auto text = utf8_file_text(path);
      if (!text) continue;
      if (auto found = ensim_coverage(*text)) {
        found->source = *table;
        return found;
      }
    } else if (line.starts_with(":RedirectToFile") && depth < kDeepestRedirect) {  // in Raven's letter case only
      const auto words = text::split_ws(line);
      if (words.size() < 2) return std::nullopt;
      // Raven reads the rest of the line as the name: "/data/shared data/x.rvt" too.
      const std::string name(text::trim(line.substr(words[0].size())));
      const fs::path path = base_dir / name;
      if (root && !inside(*root, name, path)) continue;
      const auto text = utf8_file_text(path);
      if (!text) continue;
      // Raven reads every relative name from the model folder, wherever it stands.
      if (auto found = forcing_coverage(*text, base_dir, depth + 1, root)) {
        found->source = name;
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::data_pipeline

#include "services/data_pipeline/coverage.hpp"

#include "core/atomic_write.hpp"
#include "core/integer.hpp"
#include "core/line_stream.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/ensim.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/model_reader/forcing_order.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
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

// Whether a redirect's file lies inside `root`, judged on the names alone.
bool inside(const fs::path& root, std::string_view name, const fs::path& resolved) {
  if (fs::path(name).is_absolute()) return false;
  const fs::path relative = resolved.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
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
  auto count = integer::parse<std::uint64_t>(fields[3], {.plus = true});
  if (!start || !interval || !count) return std::nullopt;
  return BlockHeader{*start, *interval, *count};
}

std::optional<tabular::DateTime> add_days(tabular::DateTime t, double days) { return model_reader::add_days(t, days); }

std::optional<SimulationWindow> read_rvi_window(std::string_view rvi_text) {
  const auto window = model_reader::simulation_window(rvi_text);
  if (!window) return std::nullopt;
  return SimulationWindow{*window};
}

namespace {

tabular::DateTime whole_seconds(tabular::DateTime t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

bool starts_before_forcing(const model_reader::SimulationWindow& window, const ForcingCoverage& coverage) {
  return whole_seconds(window.start) < coverage.start;
}

bool ends_after_forcing(const model_reader::SimulationWindow& window, const ForcingCoverage& coverage) {
  return whole_seconds(window.end) > coverage.end;
}

json::object SimulationWindow::to_json() const {
  json::object window;
  window["start"] = header_time(start);
  window["end"] = header_time(end);
  window["duration_days"] = json::number(duration_days);
  window["time_step"] = json::number(time_step);
  return window;
}

tabular::DateTime ForcingCoverage::last_record() const {
  if (count == 0) return start;
  return start + (end - start) / count * (count - 1);
}

namespace {

// What the first data line of a block tells: the block's coverage; a line of date, interval
// and count without a time, which heads no block Raven reads (the block is passed over); or
// a header that does not read, which ends the search.
struct HeaderVerdict {
  enum class Kind { Covers, PassOver, Stop } kind = Kind::Stop;
  ForcingCoverage coverage;
};

HeaderVerdict judge_header(std::string_view data_line) {
  const auto fields = text::split_ws(data_line);
  if (fields.size() <= 3) return {HeaderVerdict::Kind::PassOver, {}};
  const auto header = read_block_header(fields);
  if (!header) return {};
  const auto end = add_days(header->start, static_cast<double>(header->count) * header->interval_days);
  if (!end) return {};
  return {HeaderVerdict::Kind::Covers, ForcingCoverage{header->count, header->start, *end, std::nullopt}};
}

// Feeds a block's lines after its command line: its :Parameters and :Units lines come
// before the header; an end line before any header passes the block over.
class HeaderSearch {
 public:
  // False once the verdict is in.
  bool feed(std::string_view line) {
    const std::string_view code = text::trim(raven_text::strip_comment(line));
    if (code.empty()) return true;
    if (code.front() == ':') {
      if (!code.starts_with(":End")) return true;
      verdict_ = {HeaderVerdict::Kind::PassOver, {}};
      return false;
    }
    verdict_ = judge_header(code);
    return false;
  }
  // The text ended first: no header reads.
  HeaderVerdict verdict() const { return verdict_.value_or(HeaderVerdict{}); }

 private:
  std::optional<HeaderVerdict> verdict_;
};

// The header of the block on line `block_line` of a file, read a line at a time: forcing
// files run to gigabytes, and the header stands right after the block's first line.
HeaderVerdict block_header_in(const fs::path& path, std::size_t block_line) {
  HeaderSearch search;
  std::size_t number = 0;
  files::for_each_line(path, [&](std::string_view line) { return ++number <= block_line || search.feed(line); });
  return search.verdict();
}

// The first word of a line without its comment: a command only as Raven spells it.
std::string_view command_word(std::string_view code) {
  const auto words = text::split_ws(code);
  return words.empty() ? std::string_view() : words.front();
}

// The name a line gives to a file, as the model reader takes it: the rest of the line,
// blanks kept, up to a comment.
std::optional<std::string> named_file(std::string_view code, std::string_view directive) {
  for (const model_reader::Naming& n : model_reader::namings_in(code))
    if (n.directive == directive) return n.name;
  return std::nullopt;
}

// Whether a redirected text's last line is a redirect of its own, which ends Raven's reading
// of the text that redirected to it (a final line ending starts no line).
bool ends_on_redirect(std::string_view text) {
  const auto namings = model_reader::namings_in(text);
  return !namings.empty() && namings.back().directive == ":RedirectToFile" &&
         namings.back().line == text::split_lines(text).size();
}

class TextCoverage {
 public:
  TextCoverage(const fs::path& base_dir, const std::optional<fs::path>& root) : base_dir_(base_dir), root_(root) {}

  // The coverage of the text at `depth`.
  std::optional<ForcingCoverage> of(std::string_view rvt_text, unsigned depth) {
    const auto lines = content_lines(rvt_text);
    bool in_observations = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const std::string_view word = command_word(line);
      // Raven knows its commands in their own letter case only: ":multidata" is no block.
      if (word == ":ObservationData") {
        in_observations = true;
      } else if (in_observations || word == ":EndObservationData") {
        if (word == ":EndObservationData") in_observations = false;
      } else if (word == ":Data" || word == ":MultiData") {
        HeaderSearch search;
        for (std::size_t j = i + 1; j < lines.size() && search.feed(lines[j]); ++j) {
        }
        const HeaderVerdict verdict = search.verdict();
        if (verdict.kind == HeaderVerdict::Kind::Stop) return std::nullopt;
        if (verdict.kind == HeaderVerdict::Kind::Covers) return verdict.coverage;
      } else if (word == ":EnsimTimeSeries") {
        if (auto found = ensim_table(line)) return found;
      } else if (word == ":RedirectToFile" && depth < kDeepestRedirect) {
        if (!named_file(line, word)) return std::nullopt;  // a redirect to no name ends the search
        bool ends_here = false;
        if (auto found = redirect(line, depth, ends_here)) return found;
        if (ends_here) return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> readable_name(std::string_view line, std::string_view directive) const {
    auto name = named_file(line, directive);
    if (!name || (root_ && !inside(*root_, *name, base_dir_ / *name))) return std::nullopt;
    return name;
  }

  // A gauge's EnSim table is forcing of its own, read from the model folder like a redirect.
  std::optional<ForcingCoverage> ensim_table(std::string_view line) const {
    const auto name = readable_name(line, ":EnsimTimeSeries");
    const auto text = name ? utf8_file_text(base_dir_ / *name) : std::nullopt;
    auto found = text ? ensim_coverage(*text) : std::nullopt;
    if (found) found->source = *name;
    return found;
  }

  // Raven reads every relative name from the model folder, wherever it stands. `ends_here`
  // tells that the redirected text ends Raven's reading of this one.
  std::optional<ForcingCoverage> redirect(std::string_view line, unsigned depth, bool& ends_here) {
    const auto name = readable_name(line, ":RedirectToFile");
    const auto text = name ? utf8_file_text(base_dir_ / *name) : std::nullopt;
    if (!text) return std::nullopt;
    auto found = of(*text, depth + 1);
    ends_here = depth == 0 && ends_on_redirect(*text);
    if (found) found->source = *name;
    return found;
  }

  fs::path base_dir_;
  std::optional<fs::path> root_;
};

}  // namespace

std::optional<ForcingCoverage> forcing_coverage(std::string_view rvt_text, const fs::path& base_dir, unsigned depth,
                                                const std::optional<fs::path>& root) {
  return TextCoverage(base_dir, root).of(rvt_text, depth);
}

std::optional<ForcingCoverage> forcing_coverage(const model_reader::Model& model) {
  using Form = model_reader::ForcingBlock::Form;
  for (const auto& [index, block] : model_reader::forcing_in_raven_order(model)) {
    const model_reader::ModelFile* holder = &model.files[index];
    std::optional<ForcingCoverage> found;
    if (block->form == Form::Data || block->form == Form::MultiData) {
      const HeaderVerdict verdict = block_header_in(holder->path, block->line);
      if (verdict.kind == HeaderVerdict::Kind::Stop) return std::nullopt;
      if (verdict.kind == HeaderVerdict::Kind::PassOver) continue;
      found = verdict.coverage;
    } else if (block->form == Form::Ensim && block->data_file && model.files[*block->data_file].readable()) {
      holder = &model.files[*block->data_file];
      found = ensim_file_coverage(holder->path);
      if (!found) continue;
    } else {
      continue;  // NetCDF forcing is dated by its file, which is not read here
    }
    if (const model_reader::Naming* naming = model_reader::naming_in_main_file(model, *holder))
      found->source = naming->name;
    return found;
  }
  return std::nullopt;
}

}  // namespace tolvane::data_pipeline

#include "services/results/observation_weights.hpp"

#include "core/app_error.hpp"
#include "core/line_stream.hpp"
#include "core/version_cache.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/results/gauges.hpp"
#include "services/results/raven_lines.hpp"
#include "core/decimal.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace tolvane::results {

namespace fs = std::filesystem;

using raven_lines::weight_line_tokens;

namespace {

// Under the span of years a date-time holds, so that one step fits in it.
constexpr double kLongestStepDays = 100'000.0;

std::optional<double> number(std::string_view token) {
  return decimal::parse(token, {.finite_only = true});
}

// One :ObservationWeights or :ObservationData block read from its lines (the two share
// their layout).
struct RawBlock {
  std::string kind;
  std::string subbasin_id;
  std::optional<tabular::DateTime> start;
  std::chrono::seconds step{0};
  std::vector<double> weights;
};

void read_header(RawBlock& block, const std::vector<std::string_view>& t) {
  if (t.size() < 3) return;
  block.start = tabular::parse_datetime(std::string(t[0]) + " " + std::string(t[1]));
  // A step beyond the years a date-time holds cannot place a second weight; such a
  // block is malformed and adds nothing.
  if (auto step = number(t[2]); step && *step > 0 && *step < kLongestStepDays)
    block.step = std::chrono::seconds{std::llround(*step * 86400.0)};
}

// The :ObservationWeights blocks of one file (with `data`, its :ObservationData blocks, the
// values as read and NaN for Raven's blank), read line by line: a forcing file can be large
// and its data lines are passed over unread.
std::vector<RawBlock> read_weight_blocks(files::Env& env, const fs::path& file, bool data = false) {
  const std::string_view opening = data ? ":ObservationData" : ":ObservationWeights";
  const std::string_view closing = data ? ":EndObservationData" : ":EndObservationWeights";
  std::vector<RawBlock> blocks;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t open = kNone;  // index of the block being read
  bool header_read = false;
  files::for_each_line(env, file, [&](std::string_view raw) {
    std::string_view line = raven_text::strip_comment(raw);
    if (open == kNone && !text::trim(line).starts_with(':')) return true;
    auto t = weight_line_tokens(line);
    if (t.empty()) return true;
    if (open != kNone) {
      if (text::iequals_ascii(t[0], closing)) {
        open = kNone;
      } else if (!header_read) {
        read_header(blocks[open], t);
        header_read = true;
      } else if (data) {
        for (auto v : t) blocks[open].weights.push_back(hydrograph_csv::cell_value(v));
      } else {
        for (auto w : t) blocks[open].weights.push_back(number(w).value_or(1.0));
      }
    } else if (text::iequals_ascii(t[0], opening) && t.size() >= 3) {
      blocks.push_back(RawBlock{text::to_upper_ascii(t[1]), std::string(t[2]), std::nullopt, {}, {}});
      open = blocks.size() - 1;
      header_read = false;
    }
    return true;
  });
  return blocks;
}

// The weight blocks of the files the model reads, read again only when one of those files
// changed: every run of a calibration scores its output against the same files.
std::vector<RawBlock> weight_blocks(const model_reader::Model& model, files::Env& env) {
  files::Stamps stamps;
  const std::int64_t stamped = files::now_ns();
  for (const model_reader::ModelFile* f : model.observation_files())
    if (!f->weights.empty()) stamps.push_back(files::stamp_of(f->path));
  if (stamps.empty()) return {};
  // A file changed just before its stamp may change again unseen: its blocks are not kept.
  const bool settled = std::all_of(stamps.begin(), stamps.end(), [&](const files::Stamp& f) {
    return !f.version || files::settled_before(*f.version, stamped);
  });
  static files::VersionCache<std::vector<RawBlock>> cache(16);
  const std::string& key = model.model_dir.native();
  if (auto kept = cache.find(key, stamps)) return std::move(*kept);
  std::vector<RawBlock> blocks;
  for (const files::Stamp& f : stamps) {
    auto more = read_weight_blocks(env, f.path);
    std::move(more.begin(), more.end(), std::back_inserter(blocks));
  }
  if (settled) cache.keep(key, std::move(stamps), blocks);
  return blocks;
}

}  // namespace

std::vector<ObservationSeries> observation_series(const model_reader::Model& model, files::Env& env) {
  std::vector<ObservationSeries> out;
  for (const model_reader::ModelFile* f : model.observation_files()) {
    if (f->observations.empty()) continue;
    for (auto& b : read_weight_blocks(env, f->path, true)) {
      if (!b.start || b.step.count() <= 0) continue;
      out.push_back({b.kind, b.subbasin_id, *b.start, std::chrono::duration_cast<std::chrono::nanoseconds>(b.step),
                     std::move(b.weights), f->label});
    }
  }
  return out;
}

ObservationWeights ObservationWeights::read(const model_reader::Model& model, files::Env& env) {
  ObservationWeights out;
  auto raw = weight_blocks(model, env);
  if (raw.empty()) return out;
  const auto subbasins = read_subbasins(model);
  for (const auto& b : raw) {
    if (!b.start || b.step.count() <= 0) continue;
    const auto named = std::find_if(subbasins.begin(), subbasins.end(),
                                    [&](const Subbasin& s) { return s.id == b.subbasin_id && !s.name.empty(); });
    std::string station = named != subbasins.end() ? named->name : "ID=" + b.subbasin_id;
    Block& block = out.blocks_[{b.kind, station}];
    Steps steps{*b.start, std::chrono::duration_cast<std::chrono::nanoseconds>(b.step), {}};
    steps.zero.reserve(b.weights.size());
    for (double w : b.weights) {
      steps.zero.push_back(w == 0.0);
      if (w != 0.0 && w != 1.0) block.partial = true;
    }
    block.steps.push_back(std::move(steps));
  }
  return out;
}

ObservationWeights::Station ObservationWeights::station_of(std::string_view variable) {
  std::string_view head = text::trim(variable.substr(0, variable.rfind('[')));
  if (!head.ends_with(')')) return {};
  auto open = head.rfind('(');
  if (open == std::string_view::npos) return {};
  std::string qualifier = text::to_lower_ascii(text::trim(head.substr(open + 1, head.size() - open - 2)));
  std::string name(text::trim(head.substr(0, open)));
  if (qualifier == "observed") return {"HYDROGRAPH", name};
  if (qualifier == "obs. res. inflow") return {"RESERVOIR_INFLOW", name};
  return {};
}

const ObservationWeights::Block* ObservationWeights::block_for(std::string_view variable) const {
  Station s = station_of(variable);
  if (s.kind.empty()) return nullptr;
  auto it = blocks_.find({s.kind, s.name});
  return it == blocks_.end() ? nullptr : &it->second;
}

bool ObservationWeights::is_zero(std::string_view variable, tabular::DateTime t) const {
  const Block* b = block_for(variable);
  if (!b) return false;
  // By the row's own time stamp, although its observed column shows the observation of the
  // step that ends there: a day's weight covers its rows from 00:00 to 23:00, and the row
  // at the midnight that closes the day takes the next day's.
  return std::any_of(b->steps.begin(), b->steps.end(), [&](const Steps& s) {
    std::int64_t since = 0;
    // A time more than the span of a date-time after the start lies past every weight.
    if (t < s.start || __builtin_sub_overflow(t.time_since_epoch().count(), s.start.time_since_epoch().count(), &since))
      return false;
    const auto i = static_cast<std::uint64_t>(since / s.step.count());
    return i < s.zero.size() && s.zero[i];
  });
}

bool ObservationWeights::has_partial_weights(std::string_view variable) const {
  const Block* b = block_for(variable);
  return b && b->partial;
}

bool ObservationWeights::covers(std::string_view variable) const { return block_for(variable) != nullptr; }

}  // namespace tolvane::results

#include "services/results/observation_weights.hpp"

#include "core/app_error.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/results/gauges.hpp"
#include "services/results/raven_lines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace tolvane::results {

namespace fs = std::filesystem;

using raven_lines::files_with_extension;
using raven_lines::read_text;
using raven_lines::split_lines;
using raven_lines::weight_line_tokens;

namespace {

constexpr int kMaxRedirectDepth = 8;
constexpr std::size_t kCachedFolders = 16;
// Under the span of years a date-time holds, so that one step fits in it.
constexpr double kLongestStepDays = 100'000.0;

// A file as it was when read: a file that is missing has no inode.
struct FileStamp {
  fs::path path;
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
  FileStamp stamp{path};
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.size = static_cast<std::uintmax_t>(st.st_size);
  stamp.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

std::optional<double> number(std::string_view token) {
  double d = 0.0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (ec != std::errc{} || ptr != token.data() + token.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// One :ObservationWeights or :ObservationData block read from its lines (the two share
// their layout).
struct RawBlock {
  bool data = false;  // :ObservationData: `weights` holds the observed values
  std::string kind;
  std::string subbasin_id;
  std::optional<tabular::DateTime> start;
  std::chrono::seconds step{0};
  std::vector<double> weights;
};

class WeightsReader {
 public:
  explicit WeightsReader(fs::path model_dir) : model_dir_(std::move(model_dir)) {}

  std::vector<RawBlock> read_all() {
    for (const auto& file : files_with_extension(model_dir_, ".rvt")) read_file(file, 0);
    return std::move(blocks_);
  }

  // Every file read (or looked for), with what it was when read.
  const std::vector<FileStamp>& files_read() const { return read_; }

 private:
  void read_file(const fs::path& file, int depth) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(file, ec);
    if (ec) key = file;
    if (depth > kMaxRedirectDepth || !visited_.insert(key).second) return;
    read_.push_back(stamp_of(file));
    auto text = read_text(file);
    if (!text) return;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t open = kNone;  // index of the block being read
    bool header_read = false;
    for (auto line : raven_lines::split_lines(*text)) {
      // Outside a block only directives matter; forcing data lines are passed over unread.
      if (open == kNone && !text::trim(line).starts_with(':')) continue;
      auto t = weight_line_tokens(line);
      if (t.empty()) continue;
      if (open != kNone) {
        RawBlock& block = blocks_[open];
        if (text::iequals_ascii(t[0], block.data ? ":EndObservationData" : ":EndObservationWeights")) {
          open = kNone;
        } else if (!header_read) {
          read_header(block, t);
          header_read = true;
        } else if (block.data) {
          for (auto v : t) block.weights.push_back(hydrograph_csv::cell_value(v));
        } else {
          for (auto w : t) block.weights.push_back(number(w).value_or(1.0));
        }
      } else if ((text::iequals_ascii(t[0], ":ObservationWeights") || text::iequals_ascii(t[0], ":ObservationData")) &&
                 t.size() >= 3) {
        const bool data = text::iequals_ascii(t[0], ":ObservationData");
        blocks_.push_back(RawBlock{data, text::to_upper_ascii(t[1]), std::string(t[2]), std::nullopt, {}, {}});
        open = blocks_.size() - 1;
        header_read = false;
      } else if (text::iequals_ascii(t[0], ":RedirectToFile") && t.size() >= 2) {
        std::string_view rest = text::trim(line.substr(line.find(t[0]) + t[0].size()));
        fs::path target(std::string{rest});
        read_file(target.is_absolute() ? target : model_dir_ / target, depth + 1);
      }
    }
  }

  static void read_header(RawBlock& block, const std::vector<std::string_view>& t) {
    if (t.size() < 3) return;
    block.start = tabular::parse_datetime(std::string(t[0]) + " " + std::string(t[1]));
    // A step beyond the years a date-time holds cannot place a second weight; such a
    // block is malformed and adds nothing.
    if (auto step = number(t[2]); step && *step > 0 && *step < kLongestStepDays)
      block.step = std::chrono::seconds{std::llround(*step * 86400.0)};
  }

  fs::path model_dir_;
  std::set<fs::path> visited_;
  std::vector<RawBlock> blocks_;
  std::vector<FileStamp> read_;
};

// The weight blocks of a model folder, read again only when one of the files they came
// from changed: every run of a calibration scores its output against the same forcing
// files, which can be large.
std::vector<RawBlock> weight_blocks(const fs::path& model_dir) {
  struct Entry {
    std::vector<fs::path> listed;
    std::vector<FileStamp> read;
    std::vector<RawBlock> blocks;
  };
  static std::mutex mutex;
  static std::map<fs::path, Entry> cache;
  auto listed = files_with_extension(model_dir, ".rvt");
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(model_dir);
    if (it != cache.end() && it->second.listed == listed &&
        std::all_of(it->second.read.begin(), it->second.read.end(),
                    [](const FileStamp& f) { return stamp_of(f.path) == f; }))
      return it->second.blocks;
  }
  WeightsReader reader(model_dir);
  auto blocks = reader.read_all();
  std::lock_guard lock(mutex);
  if (cache.size() >= kCachedFolders) cache.clear();
  cache[model_dir] = Entry{std::move(listed), reader.files_read(), blocks};
  return blocks;
}

}  // namespace

std::vector<ObservationSeries> observation_series(const fs::path& model_dir) {
  std::vector<ObservationSeries> out;
  for (auto& b : weight_blocks(model_dir)) {
    if (!b.data || !b.start || b.step.count() <= 0) continue;
    out.push_back({b.kind, b.subbasin_id, *b.start, std::chrono::duration_cast<std::chrono::nanoseconds>(b.step),
                   std::move(b.weights)});
  }
  return out;
}

ObservationWeights ObservationWeights::read(const fs::path& model_dir) {
  ObservationWeights out;
  auto raw = weight_blocks(model_dir);
  if (std::none_of(raw.begin(), raw.end(), [](const RawBlock& b) { return !b.data; })) return out;
  const auto subbasins = read_subbasins(model_dir);
  for (const auto& b : raw) {
    if (b.data || !b.start || b.step.count() <= 0) continue;
    const auto named = std::find_if(subbasins.begin(), subbasins.end(),
                                    [&](const Subbasin& s) { return s.id == b.subbasin_id && !s.name.empty(); });
    std::string station = named != subbasins.end() ? named->name : "ID=" + b.subbasin_id;
    Block& block = out.blocks_[{b.kind, station}];
    // Raven weighs the hydrograph row stamped with the weight's own date, although that
    // row's observed column shows the observation of the step before.
    // Weights past the last date a date-time holds are left out: the observations they
    // would weight cannot be read either.
    const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(b.step);
    tabular::DateTime t = *b.start;
    for (std::size_t i = 0; i < b.weights.size(); ++i) {
      if (i > 0) {
        if (t > tabular::DateTime::max() - step) break;
        t += step;
      }
      double w = b.weights[i];
      if (w == 0.0) block.zero.insert(t);
      else if (w != 1.0) block.partial = true;
    }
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
  return b && b->zero.contains(t);
}

bool ObservationWeights::has_partial_weights(std::string_view variable) const {
  const Block* b = block_for(variable);
  return b && b->partial;
}

bool ObservationWeights::covers(std::string_view variable) const { return block_for(variable) != nullptr; }

std::size_t drop_zero_weights(hydrograph_csv::AlignedPairs& pairs, std::string_view observed_variable,
                              const ObservationWeights& weights) {
  if (!weights.covers(observed_variable)) return 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pairs.observed.size(); ++i) {
    auto t = tabular::parse_datetime(pairs.timestamps[i]);
    if (t && weights.is_zero(observed_variable, *t)) continue;
    pairs.rows[kept] = pairs.rows[i];
    pairs.timestamps[kept] = pairs.timestamps[i];
    pairs.observed[kept] = pairs.observed[i];
    pairs.simulated[kept] = pairs.simulated[i];
    ++kept;
  }
  std::size_t dropped = pairs.observed.size() - kept;
  pairs.rows.resize(kept);
  pairs.timestamps.resize(kept);
  pairs.observed.resize(kept);
  pairs.simulated.resize(kept);
  return dropped;
}

}  // namespace tolvane::results

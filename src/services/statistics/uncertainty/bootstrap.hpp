#pragma once
// Bootstrap confidence intervals: the resampling machinery shared by the interval of a
// statistic of one series and the interval of a fit metric of observed/simulated pairs.
// Each analysis seeds its generator from its data, so equal requests give equal answers.
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "core/seeded_rng.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::statistics::uncertainty {

// The statistic named by `statistic`, letters compared without regard to ASCII case:
// "std" or "stdev" (population standard deviation), "median", and the mean for any
// other name.
double sample_statistic(const std::vector<double>& values, std::string_view statistic);

// n indices drawn in moving blocks of b consecutive positions (1 <= b <= n), into a list
// the caller reuses from one resample to the next; blocks never wrap, and the last one may
// be cut short.
void fill_block_indices(SeededRng& rng, std::size_t n, std::size_t b, std::vector<std::size_t>& out);

// The inverse of the standard normal distribution function (rational approximation).
double normal_quantile(double p);

// The level an interval is read at: `level` when 0.5 <= level < 1, else 0.95.
double usable_level(double level);

// The first nine keys of a bootstrap answer: "point_estimate", "ci_lower", "ci_upper",
// "confidence_level", "bootstrap_mean", "bootstrap_std", "bootstrap_samples",
// "statistic", "method". Without samples (or without a point) the figures are null.
json::object interval_payload(const std::vector<double>& samples, std::string_view statistic, std::string_view method,
                              std::optional<double> point, double level, bool include_samples);

// The block length used for n values, with the note when the request had to be capped.
struct BlockChoice {
  std::size_t length = 1;
  std::optional<std::string> note;
};
BlockChoice choose_block_length(std::uint64_t requested, std::size_t n);
// Adds a sentence to an answer's note, one blank after the sentences before it.
void append_note(std::optional<std::string>& note, std::string_view text);
// "independent values (i.i.d.)" or "moving blocks of {b} consecutive values".
std::string resampling_text(std::size_t block_length);
// The resample count, 50 to 1000.
std::size_t resample_count(std::uint64_t requested);
// The seed of an analysis: the bits of its first value XOR its count of values.
std::uint64_t data_seed(double first_value, std::size_t count);

struct BootstrapBody {
  std::vector<double> values;
  std::string statistic = "mean";
  std::optional<std::string> method;  // as sent; absent means "percentile"
  std::uint64_t block_length = 1;
  std::uint64_t n_bootstrap = 500;
  double confidence_level = 0.95;
  bool include_samples = false;
};
// Read through its declared shape ("struct BootstrapBody").
const body::Shape<BootstrapBody>& body_shape(std::type_identity<BootstrapBody>);

// The interval of a statistic of one series, by the percentile or the BCa method.
// Throws BadRequest for fewer than 2 values or a method other than percentile or bca.
json::object bootstrap_statistic(const BootstrapBody& request);

}  // namespace tolvane::statistics::uncertainty

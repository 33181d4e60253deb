// params.txt, the values Ostrich writes for a trial: read against as many parameters as
// the text has pieces (and, for every third input, one more), each value comes back within
// its bounds or as NaN; anything else is the reader's AppError.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "fuzz_support.hpp"
#include "services/ostrich/exchange_files.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

std::size_t piece_count(std::string_view text) {
  std::size_t count = 0;
  bool in_piece = false;
  for (char c : text) {
    bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!blank && !in_piece) ++count;
    in_piece = !blank;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = tolvane::fuzz::text_of(data, size);
  const auto file = tolvane::fuzz::scratch_dir() / "params.txt";
  tolvane::fuzz::write_bytes(file, text);
  std::vector<tolvane::ostrich::Parameter> parameters(piece_count(text) + (size % 3 == 0 ? 1 : 0));
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    parameters[i].lower = i % 2 ? 0.0 : -1e3;
    parameters[i].upper = i % 2 ? 1.0 : 1e3;
  }
  std::vector<double> values;
  try {
    values = tolvane::ostrich::read_values(tolvane::files::env(), file, parameters);
  } catch (const tolvane::AppError&) {
    return 0;
  }
  if (values.size() != parameters.size()) std::abort();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i]) && (values[i] < parameters[i].lower || values[i] > parameters[i].upper)) std::abort();
  return 0;
}

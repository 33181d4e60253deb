// The observation weights of a model folder: the input is written as its .rvt and .rvh
// file. The reader never fails: malformed blocks add nothing, and any exception or
// sanitizer report is a finding.
#include "fuzz_files.hpp"
#include "services/results/observation_weights.hpp"
#include "services/tabular/datetime.hpp"

#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using tolvane::results::ObservationWeights;
  static unsigned long count = 0;
  const fs::path dir = tolvane::fuzz::scratch_dir();
  // A new name for every input: the reader keeps what it read until a file changes, and
  // a rewrite within the clock's granularity of the same size would look unchanged.
  const std::string stem = (count++ % 2) ? "a" : "b";
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  std::string_view text = tolvane::fuzz::as_text(data, size);
  tolvane::fuzz::write_file(dir / (stem + ".rvt"), text);
  tolvane::fuzz::write_file(dir / (stem + ".rvh"), text);
  tolvane::fuzz::write_file(dir / (stem + ".rvi"), "");

  const auto weights = ObservationWeights::read(tolvane::model_reader::read(dir, stem + ".rvi"));
  const auto t = tolvane::tabular::parse_datetime("2000-01-01");
  for (const char* column : {"ID=1 (observed) [m3/s]", "Sub36 (observed) [m3/s]", "Res (obs. res. inflow) [m3/s]"}) {
    if (weights.empty() && weights.covers(column)) std::abort();
    (void)weights.has_partial_weights(column);
    if (t) (void)weights.is_zero(column, *t);
  }
  return 0;
}

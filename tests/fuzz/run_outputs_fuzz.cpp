// The diagnosis's checks of Raven's output folder: the input is written as the folder's
// hydrograph and storage files. The checks never fail: every unreadable file becomes a
// finding, and any exception or sanitizer report is a finding of the fuzzer.
#include "fuzz_files.hpp"
#include "services/diagnostics/post_run.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace diagnostics = tolvane::diagnostics;
  const auto& dir = tolvane::fuzz::scratch_dir();
  std::string_view text = tolvane::fuzz::as_text(data, size);
  tolvane::fuzz::write_file(dir / "Hydrographs.csv", text);
  tolvane::fuzz::write_file(dir / "WatershedStorage.csv", text);

  diagnostics::Findings findings;
  const auto files = diagnostics::OutputFiles::of(dir);
  (void)diagnostics::hydrograph_checks(files, diagnostics::MissingHydrographs::NotRun, findings).to_json();
  (void)diagnostics::non_finite_scan(files, findings);
  auto storage = diagnostics::storage_checks(files, findings);
  if (auto scan = diagnostics::scan_storage(dir / "WatershedStorage.csv"))
    for (const auto& [header, minimum] : scan->negative_stores)
      if (!(minimum < diagnostics::kNegativeStorageMm)) std::abort();
  return 0;
}

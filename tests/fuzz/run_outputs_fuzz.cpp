// The diagnosis's checks of Raven's output folder: the input is written as the folder's
// hydrograph and storage files. The checks never fail: every unreadable file becomes a
// finding, and any exception or sanitizer report is a finding of the fuzzer.
#include "fuzz_files.hpp"
#include "services/diagnostics/post_run.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace post_run = tolvane::post_run;
  const auto& dir = tolvane::fuzz::scratch_dir();
  std::string_view text = tolvane::fuzz::as_text(data, size);
  tolvane::fuzz::write_file(dir / "Hydrographs.csv", text);
  tolvane::fuzz::write_file(dir / "WatershedStorage.csv", text);

  post_run::Findings findings;
  const auto files = post_run::OutputFiles::of(dir);
  (void)post_run::hydrograph_checks(files, post_run::MissingHydrographs::NotRun, findings).to_json();
  (void)post_run::non_finite_scan(files, findings);
  auto storage = post_run::storage_checks(files, findings);
  if (auto scan = post_run::scan_storage(dir / "WatershedStorage.csv"))
    for (const auto& [header, minimum] : scan->negative_stores)
      if (!(minimum < post_run::kNegativeStorageMm)) std::abort();
  return 0;
}

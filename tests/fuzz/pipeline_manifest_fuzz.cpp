// The Raven-input manifests beside stored series, as the readiness answer reads them: any
// file gives an entry (with nothing in it when it cannot be read), never an exception.
#include "core/app_error.hpp"
#include "fuzz_project.hpp"
#include "services/data_pipeline/alignment.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::quiet_logs();
  const auto& s = tolvane::fuzz::store_with_project();
  tolvane::fuzz::write_bytes(s.store.workspace(s.id) / "data" / "flow.raven_pipeline.json",
                             tolvane::fuzz::text_of(data, size));
  tolvane::json::object readiness;
  try {
    readiness = tolvane::data_pipeline::raven_readiness(s.store, s.id);
  } catch (const tolvane::AppError&) {
    return 0;
  }
  if (readiness.at("pipeline_entries").as_array().size() != 1) std::abort();
  return 0;
}

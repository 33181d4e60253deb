// Raven's error log, as the run's outcome and the results read it: any bytes give an
// issue or none and an outcome, never an exception. Whatever of the log the outcome
// keeps (it is stored in the run history and sent to the interface as JSON) is valid
// UTF-8, as is the issue built from a log the results read as UTF-8.
#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_files.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/raven_log/raven_errors.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tolvane::fuzz::as_text(data, size);
  const auto& dir = tolvane::fuzz::scratch_dir();
  tolvane::fuzz::write_file(dir / "Raven_errors.txt", text);
  const auto outcome = tolvane::model_runner::evaluate_outcome(true, 0, dir, std::nullopt);
  if (outcome.succeeded == outcome.error.has_value()) std::abort();
  if (outcome.error && !tolvane::text::is_valid_utf8(*outcome.error)) std::abort();
  for (const auto& warning : outcome.warnings)
    if (!tolvane::text::is_valid_utf8(warning)) std::abort();

  auto issue = tolvane::raven_log::raven_errors_issue(text, "Raven_errors.txt");
  if (!issue) return 0;
  for (const char* key : {"severity", "message", "counts"})
    if (!issue->contains(key)) std::abort();
  // The results read the log as UTF-8 text; the issue is sent as JSON and must read back.
  if (tolvane::text::is_valid_utf8(text)) (void)tolvane::json::parse(tolvane::json::write_compact(*issue));
  return 0;
}

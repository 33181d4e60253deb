// The pre-run checks over a model folder: the input is written as each of the five main
// files (.rvi, .rvh, .rvp, .rvt, .rvc), so every seed, whatever its kind, is read by every
// file's reader. The checks never throw: any exception escapes and is a finding.
#include "fuzz_files.hpp"
#include "services/preflight/check_model.hpp"
#include "services/preflight/syntax.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

void check_issues(const tolvane::json::array& issues) {
  for (const auto& issue : issues)
    if (!issue.is_object() || !issue.as_object().contains("message")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace preflight = tolvane::preflight;
  std::string_view text = tolvane::fuzz::as_text(data, size);
  const auto& dir = tolvane::fuzz::scratch_dir();
  for (const char* ext : {"rvi", "rvh", "rvp", "rvt", "rvc"})
    tolvane::fuzz::write_file(dir / (std::string("model.") + ext), text);

  auto report = preflight::check_model(dir, "model");
  check_issues(report.errors);
  check_issues(report.warnings);

  tolvane::json::array syntax;
  preflight::check_syntax("model.rvi", text, syntax);
  check_issues(syntax);
  if (auto n = preflight::leading_number(text); n && !std::isfinite(*n)) std::abort();
  return 0;
}

// Raven's diagnostics file as the results read it: any text gives rows (a broken line adds
// none), each row with its label, and the rows of each period are among the rows.
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/results/raven_diagnostics.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace results = tolvane::results;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = results::raven_diagnostics(text, {"CAL_A", "validation"});
  for (const auto& row : rows) {
    if (!row.is_object()) std::abort();
    (void)results::diagnostic_label(row.as_object());
  }
  for (auto period : {std::optional<std::string_view>{}, std::optional<std::string_view>{"CAL_A"}})
    if (results::diagnostics_rows(rows, period).size() > rows.size()) std::abort();
  // The results read the file as UTF-8 text; what the answer carries reads back as JSON
  // (a throw escapes: a finding).
  if (tolvane::text::is_valid_utf8(text)) (void)tolvane::json::parse(tolvane::json::write_compact(rows));
  return 0;
}

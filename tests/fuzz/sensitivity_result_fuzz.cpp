// The stored latest sensitivity result: any file reads as a value, none, or an AppError,
// and a stored result reads back unchanged (as far as the JSON reader's rounding allows).
#include "core/app_error.hpp"
#include "fuzz_project.hpp"
#include "services/calibration/sensitivity/store.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cal = tolvane::calibration;
  tolvane::fuzz::quiet_logs();
  const auto& s = tolvane::fuzz::store_with_project();
  tolvane::fuzz::write_bytes(cal::sensitivity::sensitivity_file(s.store, s.id), tolvane::fuzz::text_of(data, size));
  tolvane::json::value stored;
  try {
    stored = cal::sensitivity::latest_sensitivity(s.store, s.id);
  } catch (const tolvane::AppError&) {
    return 0;
  }
  if (!stored.is_object()) return 0;
  const auto& result = stored.get_object();
  (void)cal::sensitivity::sensitivity_summary(result);
  cal::sensitivity::store_sensitivity(s.store, s.id, result);
  if (!tolvane::fuzz::same_json(cal::sensitivity::latest_sensitivity(s.store, s.id), stored)) std::abort();
  return 0;
}

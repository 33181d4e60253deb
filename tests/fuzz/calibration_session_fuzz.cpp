// A stored calibration session: its text reads as a session or the reader's AppError, and
// the text the program writes from a session reads back as the same session.
#include "core/app_error.hpp"
#include "fuzz_support.hpp"
#include "services/calibration/session_store.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cal = tolvane::calibration;
  tolvane::calibration::CalibrationSession session;
  try {
    session = cal::parse_session(tolvane::fuzz::text_of(data, size));
  } catch (const tolvane::AppError&) {
    return 0;
  }
  const auto written = cal::session_text(session);
  if (cal::session_text(cal::parse_session(written)) != written) std::abort();
  return 0;
}

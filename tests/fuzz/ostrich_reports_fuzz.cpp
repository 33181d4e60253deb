// Ostrich's reports: the version line of OstOutput0.txt and the causes in OstErrors0.txt.
// Any text gives an answer or none, never an exception; what they answer is a piece of
// one line of the text.
#include "fuzz_support.hpp"
#include "services/ostrich/reports.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = tolvane::fuzz::text_of(data, size);
  if (auto version = tolvane::ostrich::version_in(text)) {
    if (version->empty() || version->find('\n') != std::string::npos || text.find(*version) == text.npos)
      std::abort();
  }
  if (auto errors = tolvane::ostrich::errors_in(text)) {
    if (errors->empty()) std::abort();
  }
  return 0;
}

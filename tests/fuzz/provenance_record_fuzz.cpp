// The provenance records beside stored series, as the project's listing reads them: any
// record gives an entry (with empty metadata when it cannot be read), and a record that is
// JSON is shown as it stands.
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_project.hpp"
#include "services/data_pipeline/provenance.hpp"

#include <boost/json/parse.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::quiet_logs();
  const auto& s = tolvane::fuzz::store_with_project();
  auto text = tolvane::fuzz::text_of(data, size);
  tolvane::fuzz::write_bytes(s.store.workspace(s.id) / "data" / "flow.provenance.json", text);
  tolvane::json::object listing;
  try {
    listing = tolvane::data_pipeline::provenance(s.store, s.id);
  } catch (const tolvane::AppError&) {
    return 0;
  }
  const auto& entries = listing.at("entries").as_array();
  if (entries.size() != 1) std::abort();
  boost::system::error_code ec;
  auto parsed = boost::json::parse(text, ec);
  if (!ec && tolvane::text::is_valid_utf8(text) && entries[0].at("metadata") != parsed) std::abort();
  return 0;
}

// The run history "runs.json": its text reads as records or the reader's AppError, and the
// records written and read again are the same. Storing a new run over any file loses
// nothing: the old runs stay in the history, or the file is set aside whole.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "services/execution/history.hpp"

#include <cstdlib>

namespace {

namespace ex = tolvane::execution;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool kept_aside(const std::filesystem::path& dir, std::string_view bytes) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("runs.json.unreadable-") && file_bytes(entry.path()) == bytes)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::quiet_logs();
  auto text = tolvane::fuzz::text_of(data, size);
  std::vector<ex::ExecutionRecord> records;
  bool readable = true;
  try {
    records = ex::parse_records(text);
  } catch (const tolvane::AppError&) {
    readable = false;
  }
  if (readable) {
    const auto written = ex::serialize_records(records);
    if (ex::serialize_records(ex::parse_records(written)) != written) std::abort();
  }

  const auto dir = tolvane::fuzz::scratch_dir() / "state";
  std::filesystem::remove_all(dir);
  tolvane::fuzz::write_bytes(dir / ex::kHistoryFile, text);
  ex::ExecutionRecord fresh;
  fresh.execution_id = "fuzz-new-run";
  fresh.project_id = "p";
  try {
    ex::store_record(tolvane::files::env(), dir, fresh);
  } catch (const tolvane::AppError&) {
    return 0;
  }
  auto stored = ex::read_history(dir);
  if (stored.empty()) std::abort();
  // Blank text is an empty history, with nothing to keep.
  if (!readable && !tolvane::text::trim(text).empty() && !kept_aside(dir, text)) std::abort();
  return 0;
}

// The settings file as the store reads it at start: any bytes give a store (the defaults
// when the file cannot be used, never an exception), and a store saved and read again holds
// the same document.
#include "fuzz_support.hpp"
#include "services/settings/settings_store.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store would read another file named here.
  ::unsetenv("RAVEN_SETTINGS_FILE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::quiet_logs();
  const auto root = tolvane::fuzz::scratch_dir() / "settings";
  std::filesystem::remove_all(root);  // and the copies of unreadable files kept before
  tolvane::fuzz::write_bytes(root / "settings.json", tolvane::fuzz::text_of(data, size));
  auto store = tolvane::settings::SettingsStore::load_or_default(root);
  if (!store->export_document().is_object()) std::abort();
  (void)store->preferences();
  store->persist();
  auto again = tolvane::settings::SettingsStore::load_or_default(root);
  if (!tolvane::fuzz::same_json(again->export_document(), store->export_document())) std::abort();
  return 0;
}

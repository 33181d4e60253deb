// The settings file as the store reads it at start: any bytes give a store (the defaults
// when the file cannot be used, never an exception), and a store saved and read again holds
// the same document.
#include "fuzz_support.hpp"
#include "services/settings/settings_store.hpp"

#include <cmath>
#include <cstdlib>

namespace {

// Equal, doubles within a few units in the last place: Boost 1.81's JSON reader does not
// round every long decimal to the nearest double, so a number saved and read again may
// move by one.
bool same_document(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_double() && b.is_double()) {
    double x = a.get_double(), y = b.get_double();
    return x == y || std::fabs(x - y) <= 4 * std::fabs(std::nextafter(x, y) - x);
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_object()) {
    const auto &oa = a.get_object(), &ob = b.get_object();
    if (oa.size() != ob.size()) return false;
    for (auto ia = oa.begin(), ib = ob.begin(); ia != oa.end(); ++ia, ++ib)
      if (ia->key() != ib->key() || !same_document(ia->value(), ib->value())) return false;
    return true;
  }
  if (a.is_array()) {
    const auto &aa = a.get_array(), &ab = b.get_array();
    if (aa.size() != ab.size()) return false;
    for (std::size_t i = 0; i < aa.size(); ++i)
      if (!same_document(aa[i], ab[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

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
  auto store = tolvane::SettingsStore::load_or_default(root);
  if (!store->export_document().is_object()) std::abort();
  (void)store->preferences();
  store->persist();
  auto again = tolvane::SettingsStore::load_or_default(root);
  if (!same_document(again->export_document(), store->export_document())) std::abort();
  return 0;
}

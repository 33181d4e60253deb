// The .rvp document: a file that loads saves back unchanged (a file already written with
// one line ending throughout, ending in one, gives the same bytes; any other gives text
// that saves unchanged from then on, with the same values), and an edit of one value
// reads back as written. A file that does not load fails with the program's own error.
#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/atomic_write.hpp"
#include "core/model_text.hpp"
#include "fuzz_files.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using tolvane::rvp_params::RvpDocument;

// The saved file as it is on disk.
std::string read_back(const std::filesystem::path& path) { return tolvane::files::read_file(path); }

// One line ending throughout and a final one: the form a save keeps byte for byte.
bool uniform_endings(std::string_view text) {
  if (text.empty() || text.back() != '\n') return false;
  const bool crlf = text.find("\r\n") != std::string_view::npos;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    if ((i > 0 && text[i - 1] == '\r') != crlf) return false;
  return true;
}

bool same_values(const std::vector<tolvane::rvp_params::ParamEntry>& a, const std::vector<tolvane::rvp_params::ParamEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].table != b[i].table || a[i].cells.size() != b[i].cells.size()) return false;
    for (std::size_t j = 0; j < a[i].cells.size(); ++j) {
      const auto& x = a[i].cells[j];
      const auto& y = b[i].cells[j];
      if (x.class_name != y.class_name || x.value.has_value() != y.value.has_value()) return false;
      if (x.value && !(*x.value == *y.value || (std::isnan(*x.value) && std::isnan(*y.value)))) return false;
    }
  }
  return true;
}

// Sets the first finite value found and checks the document reads it back.
void edit_one_value(RvpDocument doc) {
  for (const auto& entry : doc.entries()) {
    for (const auto& cell : entry.cells) {
      if (!cell.value || !std::isfinite(*cell.value)) continue;
      std::string key = entry.name + (cell.class_name ? "::" + *cell.class_name : "");
      // A key splits at its first "::": a name holding one, or a name or class that puts a
      // colon beside the separator (a column headed ":"), cannot be addressed.
      const auto parts = tolvane::raven_text::split_name(key);
      if (parts.name != entry.name || parts.class_name != cell.class_name) continue;
      const double next = *cell.value * 0.5 + 1.25;
      if (doc.set(key, next).selected == 0) std::abort();
      RvpDocument reread = RvpDocument::parse(doc.path(), doc.text());
      if (reread.lines().size() != doc.lines().size()) std::abort();
      for (const auto& [cls, v] : reread.cell_values(key))
        if (std::fabs(v - next) > 1e-8 * std::max(1.0, std::fabs(next))) std::abort();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tolvane::fuzz::as_text(data, size);
  const auto path = tolvane::fuzz::scratch_dir() / "model.rvp";
  tolvane::fuzz::write_file(path, text);
  std::optional<RvpDocument> doc;
  try {
    doc.emplace(RvpDocument::load(path));
  } catch (const tolvane::AppError&) {
    return 0;
  }
  doc->save(tolvane::files::env());
  // Saved in the encoding the file was read in, every byte of it.
  const std::string saved = read_back(path);
  const auto encoded = tolvane::text::encode_model_text(doc->text(), doc->encoding());
  if (!encoded || saved != *encoded) std::abort();
  if (uniform_endings(text) && saved != text) std::abort();

  RvpDocument again = RvpDocument::load(path);
  if (again.text() != doc->text()) std::abort();
  const auto entries = doc->entries();
  if (!same_values(entries, again.entries())) std::abort();
  (void)doc->list_parameters("fuzz");
  edit_one_value(*doc);
  return 0;
}

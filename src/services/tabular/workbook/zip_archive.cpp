/*
 * Reads single entries out of a zip package held in memory, using libzip. open wraps the bytes in
 * a libzip source and hands the archive to a unique_ptr; has and read then find an entry by name
 * without regard to letter case. read inflates in chunks and stops once the cap would be passed.
 */
#include "services/tabular/workbook/zip_archive.hpp"

#include <zip.h>

namespace tolvane::tabular::workbook {
namespace {

// Whole mebibytes, rounded down: 256 << 20 bytes give "256 MiB".
std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

[[noreturn]] void too_large(std::string_view name, std::size_t cap) {
  throw EntryTooLarge("the part " + std::string(name) + " inflates to more than " + mib(cap) +
                      ", more than can be read");
}

}  // namespace

// Discarding, unlike zip_close, never writes anything back, which suits an archive that is only
// read.
void ZipArchive::Close::operator()(zip* z) const { zip_discard(z); }

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip will not free it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // A failed open leaves the source with us; after a successful one the archive owns it and
    // frees it.
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipArchive(archive);
}

bool ZipArchive::has(std::string_view name) const {
  return zip_name_locate(zip_.get(), std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

std::optional<std::string> ZipArchive::read(std::string_view name, std::size_t cap) const {
  // libzip needs a null-terminated name, which a string_view does not promise.
  const std::string entry_name(name);
  zip_int64_t index = zip_name_locate(zip_.get(), entry_name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
    throw WorkbookError("the part " + entry_name + " is damaged");
  // The announced size is checked first, the real one while inflating: a crafted entry
  // may announce a few bytes and inflate to gigabytes.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > cap) too_large(entry_name, cap);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
      zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
  if (!file) throw WorkbookError("the part " + entry_name + " cannot be opened: " + zip_strerror(zip_.get()));
  std::string out;
  // The announced size is at most `cap` here, so the reservation is bounded too.
  if (stat.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(stat.size));
  char chunk[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) throw WorkbookError("the part " + entry_name + " is damaged: " + zip_file_strerror(file.get()));
    if (n == 0) break;
    // Tested before the append, so `out` never grows past `cap`; an entry of exactly `cap` bytes
    // still passes.
    if (out.size() + static_cast<std::size_t>(n) > cap) too_large(entry_name, cap);
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

std::string ZipArchive::read_required(std::string_view name) const {
  std::optional<std::string> bytes = read(name);
  if (!bytes) throw WorkbookError("the part " + std::string(name) + " is missing");
  return std::move(*bytes);
}

}  // namespace tolvane::tabular::workbook

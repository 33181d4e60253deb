#pragma once
// A zip archive held in memory (the package of .xlsx, .xlsm, .xlsb and .ods files),
// read without a temporary file. Entries are inflated under a size cap, so that a small
// crafted file cannot exhaust memory.
#include "services/tabular/workbook/error.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace tolvane::tabular::workbook {

// The largest entry inflated, in bytes.
inline constexpr std::size_t kMaxEntryBytes = std::size_t{256} << 20;

class ZipArchive {
 public:
  // None when the bytes are not a zip archive. The bytes must outlive the archive.
  static std::optional<ZipArchive> open(std::string_view bytes);

  bool has(std::string_view name) const;
  // The inflated entry; none when there is no such entry. Throws WorkbookError when the
  // entry is damaged or inflates beyond `cap` bytes.
  std::optional<std::string> read(std::string_view name, std::size_t cap = kMaxEntryBytes) const;
  // The same, for an entry that must be there: throws WorkbookError when it is missing.
  std::string read_required(std::string_view name) const;

 private:
  struct Close {
    void operator()(zip* z) const;
  };
  explicit ZipArchive(zip* z) : zip_(z) {}
  std::unique_ptr<zip, Close> zip_;
};

}  // namespace tolvane::tabular::workbook

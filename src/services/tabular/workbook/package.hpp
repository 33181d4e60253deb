#pragma once
// The Open Packaging parts shared by .xlsx, .xlsm and .xlsb: content types,
// relationships, and the workbook state both forms read from them.
#include "services/tabular/workbook/number_formats.hpp"
#include "services/tabular/workbook/workbook.hpp"
#include "services/tabular/workbook/zip_archive.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tabular::workbook {

enum class PackageKind { Xml, Binary };

// The main workbook part that `[Content_Types].xml` names (without a leading "/"), and
// whether it is the XML or the binary workbook; none when the package holds neither.
struct MainPart {
  PackageKind kind;
  std::string path;
};
std::optional<MainPart> find_workbook_part(const ZipArchive& zip);

struct Relationship {
  std::string id;
  std::string type;    // the last piece of the type URI ("worksheet", "sharedStrings")
  std::string target;  // the part's path in the archive, resolved
};
// The relationships of a part, from its "_rels/{name}.rels" (none when it has no such part).
std::vector<Relationship> read_relationships(const ZipArchive& zip, std::string_view part);
const Relationship* find_by_id(const std::vector<Relationship>& rels, std::string_view id);
const Relationship* find_by_type(const std::vector<Relationship>& rels, std::string_view type);

// A relationship target, relative to the folder of `source` or absolute ("/xl/..."), as
// a path in the archive.
std::string resolve_target(std::string_view source, std::string_view target);

// What an .xlsx and an .xlsb workbook keep beside their sheets' cells: the sheets by name
// and part, the shared strings, the cell styles and the date system. Each form reads the
// contents of its own parts; where the parts are and which are present is read here.
class PackageWorkbook : public Workbook {
 public:
  const std::vector<std::string>& sheet_names() const final { return names_; }

 protected:
  explicit PackageWorkbook(const ZipArchive& zip) : zip_(zip) {}

  // The next sheet, stored in the part the workbook's relationship `id` names.
  void add_sheet(std::string name, const std::vector<Relationship>& rels, std::string_view id);
  // The part sheet `index` is stored in; throws WorkbookError when the workbook names none.
  const std::string& sheet_part(std::size_t index) const;
  // Reads the shared strings and the styles from the parts the relationships name; a part
  // that is named but absent is passed over. The form's constructor calls it last.
  void read_strings_and_styles(const std::vector<Relationship>& rels);

  virtual void read_shared_strings(std::string& contents, const std::string& part) = 0;
  virtual void read_styles(std::string& contents, const std::string& part) = 0;

  const ZipArchive& zip_;
  std::vector<std::string> shared_;
  CellStyles styles_;
  bool date1904_ = false;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> sheet_parts_;
};

}  // namespace tolvane::tabular::workbook

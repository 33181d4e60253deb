#pragma once
// The Open Packaging parts shared by .xlsx, .xlsm and .xlsb: content types and
// relationships.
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

}  // namespace tolvane::tabular::workbook

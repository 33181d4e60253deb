/*
 * Finds the parts of a zip-based workbook package. The content types name the main workbook part,
 * and that part's relationships lead to the sheets, shared strings and styles. Targets are
 * resolved to paths from the package root, the form in which they are handed to the archive. The
 * relationships have to be read first, because add_sheet and read_strings_and_styles both look
 * their parts up in them.
 */
#include "services/tabular/workbook/package.hpp"

#include "core/text.hpp"
#include "services/tabular/workbook/error.hpp"
#include "services/tabular/workbook/xml.hpp"

namespace tolvane::tabular::workbook {

std::optional<MainPart> find_workbook_part(const ZipArchive& zip) {
  std::optional<std::string> text = zip.read("[Content_Types].xml");
  if (!text) return std::nullopt;
  pugi::xml_document doc;
  xml::load(doc, *text, "[Content_Types].xml");
  std::optional<MainPart> found;
  xml::for_each_child(xml::child(doc, "Types"), "Override", [&](const pugi::xml_node& o) {
    std::string_view type = xml::attribute(o, "ContentType").value();
    std::string_view part = xml::attribute(o, "PartName").value();
    if (found || (!type.ends_with(".main+xml") && !type.ends_with(".main"))) return;
    PackageKind kind;
    // Main parts of other kinds, such as a word-processing document's, can end in ".main+xml" too;
    // they are passed over here.
    if (type.find("sheet.binary") != std::string_view::npos)
      kind = PackageKind::Binary;
    else if (type.find("sheet.main") != std::string_view::npos || type.find("sheet.macroEnabled") != std::string_view::npos)
      kind = PackageKind::Xml;
    else
      return;
    found = MainPart{kind, resolve_target("", part)};
  });
  return found;
}

// A relative target starts from the source's folder: "xl/workbook.xml" with
// "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml". A leading slash means the package root
// and is dropped: "/xl/styles.xml" gives "xl/styles.xml".
std::string resolve_target(std::string_view source, std::string_view target) {
  std::string path;
  if (!target.starts_with('/')) {
    auto slash = source.rfind('/');
    if (slash != std::string_view::npos) path = std::string(source.substr(0, slash + 1));
  }
  path += target;
  // Normalise "." and ".." pieces and doubled slashes.
  std::vector<std::string_view> pieces;
  // The pieces are views into path, which must stay unchanged until they are joined.
  std::string_view rest(path);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." at the root is ignored, so the result cannot climb out of the package.
      if (!pieces.empty()) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  return text::join(pieces, "/");
}

std::vector<Relationship> read_relationships(const ZipArchive& zip, std::string_view part) {
  auto slash = part.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
  // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels".
  std::string rels_part = folder + "_rels/" + name + ".rels";
  std::vector<Relationship> rels;
  std::optional<std::string> text = zip.read(rels_part);
  if (!text) return rels;
  pugi::xml_document doc;
  xml::load(doc, *text, rels_part);
  xml::for_each_child(xml::child(doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    if (std::string_view(xml::attribute(r, "TargetMode").value()) == "External") return;
    std::string_view type = xml::attribute(r, "Type").value();
    // Types are URIs; keeping only the last segment, such as "sharedStrings", lets find_by_type
    // match whatever namespace comes before it.
    auto last = type.rfind('/');
    rels.push_back({xml::attribute(r, "Id").value(),
                    std::string(last == std::string_view::npos ? type : type.substr(last + 1)),
                    resolve_target(part, xml::attribute(r, "Target").value())});
  });
  return rels;
}

// The result points into rels and holds only while that vector is unchanged. The first match wins.
const Relationship* find_by_id(const std::vector<Relationship>& rels, std::string_view id) {
  for (const Relationship& r : rels)
    if (r.id == id) return &r;
  return nullptr;
}

const Relationship* find_by_type(const std::vector<Relationship>& rels, std::string_view type) {
  for (const Relationship& r : rels)
    if (r.type == type) return &r;
  return nullptr;
}

void PackageWorkbook::add_sheet(std::string name, const std::vector<Relationship>& rels, std::string_view id) {
  // Name and part are added together to keep the two lists in step. An unknown id stores an empty
  // path, so the failure comes from sheet_part when that sheet is asked for, not while the others
  // are listed.
  names_.push_back(std::move(name));
  const Relationship* rel = find_by_id(rels, id);
  sheet_parts_.push_back(rel ? rel->target : std::string{});
}

const std::string& PackageWorkbook::sheet_part(std::size_t index) const {
  const std::string& part = sheet_parts_.at(index);
  if (part.empty()) throw WorkbookError("the workbook does not say where the sheet is stored");
  return part;
}

void PackageWorkbook::read_strings_and_styles(const std::vector<Relationship>& rels) {
  if (const Relationship* strings = find_by_type(rels, "sharedStrings")) {
    std::optional<std::string> contents;
    try {
      contents = zip_.read(strings->target, kMaxSharedStringBytes);
    } catch (const EntryTooLarge&) {
      // This type does not derive from WorkbookError, so a handler for WorkbookError does not
      // catch it.
      throw SharedStringsTooLarge{};
    }
    if (contents) read_shared_strings(*contents, strings->target);
  }
  if (const Relationship* styles = find_by_type(rels, "styles"))
    if (std::optional<std::string> contents = zip_.read(styles->target)) read_styles(*contents, styles->target);
}

}  // namespace tolvane::tabular::workbook

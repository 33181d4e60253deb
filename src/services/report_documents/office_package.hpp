#pragma once
// What the Word and PowerPoint writers share: report texts made safe for XML, XML parts
// built with pugixml and written as text, and the ZIP package that holds them (XML
// deflated, PNG pictures stored as they are, being compressed already).
#include <pugixml.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;
struct zip_source;

namespace tolvane::report_documents::detail {

// 914,400 English Metric Units to the inch; sizes given in hundredths of an inch.
constexpr std::int64_t emu_from_hundredths(std::int64_t hundredths) { return hundredths * 9144; }

// The text without the characters XML 1.0 cannot carry (control characters other than
// tab, line feed and carriage return, U+FFFE and U+FFFF): a reader refuses the whole file
// over one of them, and a character reference to it is no better. Malformed UTF-8 reads as
// U+FFFD. Everything else is kept.
std::string xml_text(std::string_view text);

// The XML declaration and the document, without indentation.
std::string xml_part(const pugi::xml_document& doc);

// Small builders over pugixml: an element with attributes, and one holding text.
pugi::xml_node element(pugi::xml_node parent, const char* name);
pugi::xml_node element(pugi::xml_node parent, const char* name, std::initializer_list<std::pair<const char*, std::string_view>> attributes);
// Sets the element's text, made safe with xml_text.
void set_text(pugi::xml_node node, std::string_view text);

// Relationship types of the office packages: "officeDocument", "styles", "image", ...
std::string relationship_type(std::string_view name);

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};
// A relationships part ("_rels/....rels").
std::string relationships_part(const std::vector<Relationship>& relationships);
// "[Content_Types].xml": rels, xml and png by extension, and each named part's type.
std::string content_types_part(const std::vector<std::pair<std::string, std::string>>& overrides);
// "docProps/core.xml" with the title and the time of writing, and "docProps/app.xml".
std::string core_properties_part(std::string_view title);
std::string app_properties_part();

// A ZIP package written in memory or at a path. Every failure throws AppError (Internal)
// with libzip's own text; an unfinished package writes nothing.
class Package {
 public:
  // In memory: finish_bytes() gives the package.
  Package();
  // At `path`, which finish() creates or replaces.
  explicit Package(const std::filesystem::path& path);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  void add_xml(const std::string& name, std::string xml);
  void add_xml(const std::string& name, const pugi::xml_document& doc) { add_xml(name, xml_part(doc)); }
  // Stored uncompressed.
  void add_png(const std::string& name, std::string bytes);
  // A PNG file read when the package is finished; stored uncompressed.
  void add_png_file(const std::string& name, const std::filesystem::path& file);

  void finish();
  std::string finish_bytes();

 private:
  void add(const std::string& name, zip_source* source, bool deflate);
  [[noreturn]] void fail(const std::string& what);

  zip* archive_ = nullptr;
  zip_source* memory_ = nullptr;        // the in-memory target, kept past the archive's close
  std::deque<std::string> contents_;    // the bytes of the entries, alive until the close
};

// The parts every package carries: the content types (the main part's first, then the
// others named), the package relationships to the main part and the two property parts,
// and those two parts.
void add_package_parts(Package& package, const std::string& main_part, const std::string& main_type,
                       std::vector<std::pair<std::string, std::string>> overrides, std::string_view title);

}  // namespace tolvane::report_documents::detail

/*
 * Builds the ZIP package of an office document and the small XML parts that go with it. Texts are
 * filtered by set_text into pugixml trees, xml_part turns a tree into bytes, and Package hands the
 * bytes to libzip, which reads them only when the archive is closed. A caller adds its entries and
 * the shared ones from add_package_parts, then calls finish() for a package at a path or
 * finish_bytes() for one in memory. A Package destroyed before that is discarded unwritten.
 */
#include "services/report_documents/office_package.hpp"

#include "core/app_error.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

#include <zip.h>

namespace tolvane::report_documents::detail {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

bool plain_ascii(std::string_view text) {
  // Read as unsigned, so that bytes from 0x80 up compare as 128 to 255 and not as negative numbers
  // where char is signed.
  for (unsigned char c : text)
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
  return true;
}

bool allowed_in_xml(char32_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  // Surrogates are halves of UTF-16 pairs and no characters of their own.
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// pugixml hands over its output in pieces, and each is appended. The string is held by reference,
// so it has to outlive the writer.
struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& o) : out(o) {}
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Returns a copy, since the text belongs to the error object: callers take it before
// zip_error_fini.
std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? text : "unknown error";
}

}  // namespace

std::string xml_text(std::string_view text) {
  if (plain_ascii(text)) return std::string(text);
  // The filter works on whole characters: U+FFFE is three bytes in UTF-8, none of them wrong by
  // itself.
  std::u32string chars = text::decode_utf8(text);
  std::erase_if(chars, [](char32_t c) { return !allowed_in_xml(c); });
  return text::encode_utf8(chars);
}

std::string xml_part(const pugi::xml_document& doc) {
  std::string out(kDeclaration);
  StringWriter writer(out);
  // The declaration is already in `out`, so pugixml is told not to write one. Raw format adds no
  // white space, which could otherwise become part of the text.
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out;
}

pugi::xml_node element(pugi::xml_node parent, const char* name) { return parent.append_child(name); }

pugi::xml_node element(pugi::xml_node parent, const char* name,
                       std::initializer_list<std::pair<const char*, std::string_view>> attributes) {
  pugi::xml_node node = parent.append_child(name);
  // The size goes along because a string_view need not end in a NUL. pugixml escapes markup in the
  // value when saving, but xml_text is not applied here as it is in set_text.
  for (const auto& [key, value] : attributes) node.append_attribute(key).set_value(value.data(), value.size());
  return node;
}

void set_text(pugi::xml_node node, std::string_view text) {
  const std::string safe = xml_text(text);
  // Reading up to the first NUL loses nothing, because xml_text has already dropped any NUL inside
  // the text.
  node.text().set(safe.c_str());
}

std::string relationship_type(std::string_view name) {
  // Core properties belong to the packaging standard and not to the office formats, so their type
  // has another base. Other names are appended to the common one: "styles" gives a type ending in
  // "relationships/styles".
  if (name == "core-properties") return "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
  return "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + std::string(name);
}

std::string relationships_part(const std::vector<Relationship>& relationships) {
  pugi::xml_document doc;
  auto root = element(doc, "Relationships", {{"xmlns", "http://schemas.openxmlformats.org/package/2006/relationships"}});
  for (const auto& r : relationships)
    element(root, "Relationship", {{"Id", r.id}, {"Type", r.type}, {"Target", r.target}});
  return xml_part(doc);
}

std::string content_types_part(const std::vector<std::pair<std::string, std::string>>& overrides) {
  pugi::xml_document doc;
  auto root = element(doc, "Types", {{"xmlns", "http://schemas.openxmlformats.org/package/2006/content-types"}});
  element(root, "Default",
          {{"Extension", "rels"}, {"ContentType", "application/vnd.openxmlformats-package.relationships+xml"}});
  element(root, "Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}});
  element(root, "Default", {{"Extension", "png"}, {"ContentType", "image/png"}});
  // An override wins over the default for its extension. An XML part that is not named here counts
  // as plain application/xml.
  for (const auto& [part, type] : overrides) element(root, "Override", {{"PartName", part}, {"ContentType", type}});
  return xml_part(doc);
}

std::string core_properties_part(std::string_view title) {
  pugi::xml_document doc;
  auto root = element(doc, "cp:coreProperties",
                      {{"xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
                       {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
                       {"xmlns:dcterms", "http://purl.org/dc/terms/"},
                       {"xmlns:dcmitype", "http://purl.org/dc/dcmitype/"},
                       {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}});
  set_text(element(root, "dc:title"), title);
  set_text(element(root, "dc:creator"), "Tolvane");
  // The clock is read once, so that the created and modified times are equal.
  const std::string now = timefmt::now_rfc3339(timefmt::Offset::Z, timefmt::Fraction::Seconds);
  set_text(element(root, "dcterms:created", {{"xsi:type", "dcterms:W3CDTF"}}), now);
  set_text(element(root, "dcterms:modified", {{"xsi:type", "dcterms:W3CDTF"}}), now);
  return xml_part(doc);
}

std::string app_properties_part() {
  pugi::xml_document doc;
  auto root = element(doc, "Properties",
                      {{"xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
                       {"xmlns:vt", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"}});
  set_text(element(root, "Application"), "Tolvane");
  return xml_part(doc);
}

void add_package_parts(Package& package, const std::string& main_part, const std::string& main_type,
                       std::vector<std::pair<std::string, std::string>> overrides, std::string_view title) {
  // Part names start with a slash here, while entry names and relationship targets do not:
  // "word/document.xml" is listed as "/word/document.xml". The main part itself is not added by
  // this function; the caller adds it under the same name.
  overrides.insert(overrides.begin(), {"/" + main_part, main_type});
  overrides.emplace_back("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  overrides.emplace_back("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  package.add_xml("[Content_Types].xml", content_types_part(overrides));
  package.add_xml("_rels/.rels", relationships_part({{"rId1", relationship_type("officeDocument"), main_part},
                                                      {"rId2", relationship_type("core-properties"), "docProps/core.xml"},
                                                      {"rId3", relationship_type("extended-properties"), "docProps/app.xml"}}));
  package.add_xml("docProps/core.xml", core_properties_part(title));
  package.add_xml("docProps/app.xml", app_properties_part());
}

Package::Package() {
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer that libzip grows as it writes the archive into it.
  memory_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!memory_) {
    const std::string text = error_text(&error);
    zip_error_fini(&error);
    throw AppError::internal(text);
  }
  // The archive's close would free the source with the package in it.
  zip_source_keep(memory_);
  // On success the archive holds one reference to the source and this object the other.
  archive_ = zip_open_from_source(memory_, ZIP_TRUNCATE, &error);
  if (!archive_) {
    const std::string text = error_text(&error);
    zip_error_fini(&error);
    zip_source_free(memory_);
    memory_ = nullptr;
    throw AppError::internal(text);
  }
  zip_error_fini(&error);
}

Package::Package(const std::filesystem::path& path) {
  int code = 0;
  // zip_open reports a bare code, which is turned into an error object below to get its text. An
  // existing file's entries are ignored, and the file is replaced only at the close.
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive_) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = error_text(&error);
    zip_error_fini(&error);
    throw AppError::internal(text);
  }
}

Package::~Package() {
  // Null after a successful finish(), so a written package is not discarded. The archive goes
  // first, as it still uses the memory source.
  if (archive_) zip_discard(archive_);
  if (memory_) zip_source_free(memory_);
}

// Reads the archive's last error, so it has to run while archive_ is still set.
void Package::fail(const std::string& what) {
  throw AppError::internal(what + ": " + zip_strerror(archive_));
}

void Package::add(const std::string& name, zip_source* source, bool deflate) {
  if (!source) fail("Could not add " + name + " to the package");
  // Once added, the source belongs to the archive; on failure it is still ours and is freed below.
  // A name added twice replaces the earlier entry.
  const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    fail("Could not add " + name + " to the package");
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, entry, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
    fail("Could not set the compression of " + name);
}

void Package::add_xml(const std::string& name, std::string xml) {
  // libzip keeps only a pointer to these bytes and reads them at the close. A deque leaves its
  // elements in place as it grows, where a vector would move them and break the pointers of
  // earlier entries.
  const std::string& kept = contents_.emplace_back(std::move(xml));
  add(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0), true);
}

void Package::add_png(const std::string& name, std::string bytes) {
  const std::string& kept = contents_.emplace_back(std::move(bytes));
  add(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0), false);
}

void Package::add_png_file(const std::string& name, const std::filesystem::path& file) {
  // From offset 0 to the end of the file, which has to stay in place until finish().
  add(name, zip_source_file(archive_, file.c_str(), 0, -1), false);
}

void Package::finish() {
  // A failed close leaves the archive open, so archive_ stays set for fail() to read and for the
  // destructor to discard.
  if (zip_close(archive_) != 0) fail("Could not write the package");
  archive_ = nullptr;
  // The entries have been written, so their bytes can go now and no sooner.
  contents_.clear();
}

// Only for a package made in memory, since memory_ is null for one at a path. It closes the
// archive itself, so finish() is not called before it.
std::string Package::finish_bytes() {
  finish();
  if (zip_source_open(memory_) != 0) throw AppError::internal("Could not read the package back.");
  std::string bytes;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size only saves regrowing the string; without it the loop below still reads everything.
  if (zip_source_stat(memory_, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
    bytes.reserve(static_cast<std::size_t>(stat.size));
  char chunk[64 * 1024];
  for (;;) {
    // A negative count is an error and zero is the end; a short read just means another round.
    const zip_int64_t n = zip_source_read(memory_, chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(memory_);
      throw AppError::internal("Could not read the package back.");
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(memory_);
  return bytes;
}

}  // namespace tolvane::report_documents::detail

#pragma once
// Office packages read back in the tests: their entries with libzip, their parts through
// the workbook reader's zip archive, their XML with pugixml, and the checks every package
// must pass (each XML part well-formed, each part typed, each relationship's target there).
#include "services/tabular/workbook/zip_archive.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::testing::office {

struct Entry {
  std::string name;
  std::uint16_t method = 0;  // ZIP_CM_STORE, ZIP_CM_DEFLATE
};

class Package {
 public:
  explicit Package(std::string bytes) : bytes_(std::move(bytes)), zip_(tabular::workbook::ZipArchive::open(bytes_)) {
    list_entries();
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  bool opened() const { return zip_.has_value(); }
  const std::vector<Entry>& entries() const { return entries_; }
  bool has(const std::string& name) const { return zip_ && zip_->has(name); }
  std::string part(const std::string& name) const { return zip_ ? zip_->read(name).value_or("") : ""; }

  // The part parsed; a failed test when it is missing or not well-formed.
  std::unique_ptr<pugi::xml_document> xml(const std::string& name) const {
    auto doc = std::make_unique<pugi::xml_document>();
    if (!has(name)) {
      ADD_FAILURE() << "no part " << name;
      return doc;
    }
    const std::string text = part(name);
    const auto result = doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    EXPECT_TRUE(result) << name << ": " << result.description() << " at " << result.offset;
    return doc;
  }

  // Relationship id to the target part's full name, for the part's own relationships.
  std::map<std::string, std::string> relationships(const std::string& part_name) const {
    const auto slash = part_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part_name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part_name : part_name.substr(slash + 1);
    const std::string rels = folder + "_rels/" + file + ".rels";
    std::map<std::string, std::string> out;
    if (!has(rels)) return out;
    auto doc = xml(rels);
    for (auto r : doc->child("Relationships").children("Relationship"))
      out[r.attribute("Id").value()] = resolve(folder, r.attribute("Target").value());
    return out;
  }

  static std::string resolve(const std::string& folder, const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::vector<std::string> parts;
    std::string path = folder + target, piece;
    for (std::size_t at = 0; at <= path.size(); ++at) {
      if (at == path.size() || path[at] == '/') {
        if (piece == "..") {
          if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
          parts.push_back(piece);
        }
        piece.clear();
      } else {
        piece += path[at];
      }
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
  }

 private:
  void list_entries() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
      if (source) zip_source_free(source);
      return;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
      entries_.push_back({st.name, st.comp_method});
    }
    zip_discard(archive);
  }

  std::string bytes_;
  std::optional<tabular::workbook::ZipArchive> zip_;
  std::vector<Entry> entries_;
};

inline bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What any reader relies on: every XML part parses, every part has a content type (by
// override or by extension), XML is deflated and pictures stored, and every
// relationship of every part points at a part of the package.
inline void expect_sound_package(const Package& package) {
  ASSERT_TRUE(package.opened()) << "not a zip archive";
  auto types = package.xml("[Content_Types].xml");
  std::set<std::string> overrides, extensions;
  for (auto o : types->child("Types").children("Override")) overrides.insert(std::string(o.attribute("PartName").value()).substr(1));
  for (auto d : types->child("Types").children("Default")) extensions.insert(d.attribute("Extension").value());
  std::set<std::string> names;
  for (const auto& e : package.entries()) names.insert(e.name);
  for (const auto& o : overrides) EXPECT_TRUE(names.count(o)) << "typed part missing: " << o;
  for (const auto& e : package.entries()) {
    const auto dot = e.name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : e.name.substr(dot + 1);
    EXPECT_TRUE(overrides.count(e.name) || extensions.count(ext)) << "part without a content type: " << e.name;
    if (ext == "png") {
      EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
      EXPECT_EQ(package.part(e.name).substr(1, 3), "PNG") << e.name;
    } else {
      EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
      package.xml(e.name);
    }
    if (ext == "rels") continue;
    for (const auto& [id, target] : package.relationships(e.name)) EXPECT_TRUE(names.count(target)) << e.name << " " << id << " -> " << target;
  }
  for (const auto& [id, target] : package.relationships("")) EXPECT_TRUE(names.count(target)) << "package " << id << " -> " << target;
}

}  // namespace tolvane::testing::office

#pragma once
// Files compiled into the binary: the built interface and the legal documents.
#include <optional>
#include <string_view>

namespace tolvane::embedded {

struct File {
  std::string_view content_type;
  std::string_view bytes;
};

// A file of the built interface by its URL path ("/index.html", "/assets/app.js").
std::optional<File> interface_file(std::string_view path);
// One of the five documents served at /legal/{name}, by exact name.
std::optional<File> legal_document(std::string_view name);

}  // namespace tolvane::embedded

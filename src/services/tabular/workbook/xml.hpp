#pragma once
// pugixml over the XML parts of a workbook package: one-pass parsing in place, and
// element and attribute lookup by local name, since writers differ in the namespace
// prefixes they use ("x:row" and "row" are the same element).
#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace tolvane::tabular::workbook::xml {

// Parses `text` in place (it must outlive the document); throws WorkbookError naming
// `part` when the XML is malformed.
void load(pugi::xml_document& doc, std::string& text, std::string_view part);

// The name without its namespace prefix.
inline std::string_view local_name(const char* name) {
  std::string_view s(name);
  auto colon = s.find(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}
inline bool is(const pugi::xml_node& node, std::string_view local) { return local_name(node.name()) == local; }

// The first child element with this local name, or an empty node.
pugi::xml_node child(const pugi::xml_node& node, std::string_view local);
// The first attribute with this local name, or an empty attribute.
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local);

// The text of every descendant text node, in document order.
void append_text(const pugi::xml_node& node, std::string& out);

// Calls f(child) for each child element with this local name.
template <typename F>
void for_each_child(const pugi::xml_node& node, std::string_view local, F&& f) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && is(c, local)) f(c);
}

}  // namespace tolvane::tabular::workbook::xml

#include "services/tabular/workbook/xml.hpp"

#include "services/tabular/workbook/zip_archive.hpp"

namespace tolvane::tabular::workbook::xml {

void load(pugi::xml_document& doc, std::string& text, std::string_view part) {
  // Elements, attributes, text and entity references are all that is read; whitespace
  // kept where it is a whole text node (a rich-text run of one blank).
  constexpr unsigned kOptions =
      pugi::parse_minimal | pugi::parse_escapes | pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result result = doc.load_buffer_inplace(text.data(), text.size(), kOptions, pugi::encoding_auto);
  if (!result)
    throw WorkbookError("the part " + std::string(part) + " is not well-formed XML (" + result.description() +
                        " at byte " + std::to_string(result.offset) + ")");
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && is(c, local)) return c;
  return {};
}

pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local_name(a.name()) == local) return a;
  return {};
}

void append_text(const pugi::xml_node& node, std::string& out) {
  // Walked without recursion: a crafted part may nest elements very deeply.
  pugi::xml_node c = node.first_child();
  while (c) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    if (c.first_child()) {
      c = c.first_child();
      continue;
    }
    while (c && c != node && !c.next_sibling()) c = c.parent();
    if (!c || c == node) break;
    c = c.next_sibling();
  }
}

}  // namespace tolvane::tabular::workbook::xml

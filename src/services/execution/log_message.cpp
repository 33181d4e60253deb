/*
 * Joins ready-made JSON pieces by plain appending; nothing is escaped or checked, so both must be
 * valid.
 */
#include "services/execution/log_message.hpp"

namespace tolvane::execution {

void append_log_message(std::string& out, std::string_view line_json, std::string_view view_json) {
  out += R"({"type":"log","line":)";
  out += line_json;
  out += R"(,"execution":)";
  out += view_json;
  out.push_back('}');
}

}  // namespace tolvane::execution

#pragma once
// The message a run's channel sends for one line of Raven's output:
// {"type":"log","line":…,"execution":…}, with the run's view after the line.
#include <string>
#include <string_view>

namespace tolvane::execution {

// Appends the message's compact text, the same as write_compact of that object, from the
// line and the view already written as compact JSON: the lines read together share one
// view, written once for all of them.
void append_log_message(std::string& out, std::string_view line_json, std::string_view view_json);

}  // namespace tolvane::execution

#include "services/execution/log_message.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvane {
namespace {

// A log line's message is spliced from texts written apart; it must be the very text of
// the message object, whatever the line holds.
TEST(LogMessage, IsTheCompactTextOfTheMessageObject) {
  const json::value view = json::parse(R"({"execution_id":"e","progress":0.25,"metrics":{"NSE":0.5},"error":null})");
  for (std::string_view line : {std::string_view(""), std::string_view("2001-02-03 day 5"),
                                std::string_view("quote \" and back\\slash"), std::string_view("tab\tand\x01" "control"),
                                std::string_view("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8c\x8a")}) {
    json::object message;
    message["type"] = "log";
    message["line"] = line;
    message["execution"] = view;
    std::string spliced;
    execution::append_log_message(spliced, json::write_compact(json::value(line)), json::write_compact(view));
    EXPECT_EQ(spliced, json::write_compact(message));
  }
}

}  // namespace
}  // namespace tolvane

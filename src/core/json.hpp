#pragma once
// JSON values are Boost.JSON values (objects keep insertion order). This module is the
// one writer of JSON text in the program: compact for answers, two-space pretty for
// state files, non-finite numbers as null, doubles in shortest round-trip form with an
// integral double keeping ".0".
#include <boost/json/value.hpp>
#include <boost/json/object.hpp>
#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Compact text, as sent in HTTP answers.
std::string write_compact(const value& v);
// Two-space indented text without a trailing newline, as written into state files.
std::string write_pretty(const value& v);
// Shortest text that reads back as the same double ("5.0", "0.1", "1e21", "1.5e-7").
std::string format_double(double d);

// Parses JSON text; throws AppError (Json variant) with the reader's message.
value parse(std::string_view text);
// Reads and parses a JSON file; throws AppError (Io or Json).
value read_file(const std::filesystem::path& path);

// Small accessors used all over the services.
const value* find(const object& o, std::string_view key);
std::optional<std::string> get_string(const object& o, std::string_view key);
std::optional<double> get_number(const object& o, std::string_view key);
std::optional<bool> get_bool(const object& o, std::string_view key);
// A JSON number (integer or double) as a double; nullopt for anything else.
std::optional<double> as_number(const value& v);
// A double as a JSON value: non-finite numbers become null.
value number(double d);
// The doubles as a JSON array, non-finite ones as null.
array numbers(const std::vector<double>& values);

}  // namespace tolvane::json

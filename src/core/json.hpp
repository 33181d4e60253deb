#pragma once
// JSON values are Boost.JSON values (objects keep insertion order). This module is the
// one writer of JSON text in the program: compact for answers, two-space pretty for
// state files, non-finite numbers as null, doubles in shortest round-trip form with an
// integral double keeping ".0".
#include <boost/json/value.hpp>
#include <boost/json/object.hpp>
#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <charconv>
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

// Writers for answers too large to build as a value tree first: each appends the JSON
// text of one item, written exactly as write_compact writes it.
void append_string(std::string& out, std::string_view s);
void append_double(std::string& out, double d);  // non-finite as null
template <typename Integer>
void append_integer(std::string& out, Integer i) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}
// The doubles as an array, non-finite ones as null.
void append_numbers(std::string& out, const std::vector<double>& values);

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
// The same for a value that may be missing: null then.
value number(const std::optional<double>& d);
// A text that may be missing as a JSON value: null then.
value text_or_null(const std::optional<std::string>& s);
// The doubles as a JSON array, non-finite ones as null.
array numbers(const std::vector<double>& values);

}  // namespace tolvane::json

#pragma once
// Strict reading of request bodies and query strings against a declared shape, with the
// messages users of the API already know: "missing field `name` at line 1 column 2",
// "duplicate field `x`", "invalid type: integer `5`, expected a string", each under the
// path of the offending value ("parameters[2].upper").
//
// The result of a successful read is a normalised JSON value: objects carry the main
// field names in declaration order, defaults are filled in, and absent optional fields
// (or fields given as null) are left out. Unknown keys are ignored (their values must
// still be JSON) unless the record refuses them (Error::Class::Unknown). Integer fields hold int64 (uint64 above its range), f64 fields doubles;
// any() keeps the value as sent, a key repeated inside it keeping its first place and
// the later value.
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::body {

struct TypeNode;
using Type = std::shared_ptr<const TypeNode>;

Type string();
Type boolean();
Type f64();   // any JSON number, read as a double
Type i64();
Type u64();
Type u32();
Type u16();
Type usize();
Type any();         // any JSON value, kept as sent
Type any_object();  // any JSON object ("a map")
Type array_of(Type element);
Type optional(Type inner);  // null or absent reads as absent
// A text that must be one of the names ("unknown variant `x`, expected one of ...").
Type one_of(std::vector<std::string> names);

struct Field {
  std::string name;
  Type type;
  bool required = true;
  std::vector<std::string> aliases;
  std::optional<boost::json::value> default_value;  // for fields that are not required
};

Field required(std::string name, Type type, std::vector<std::string> aliases = {});
// Absent: left out of the result unless a default is given.
Field defaulted(std::string name, Type type, std::optional<boost::json::value> def = std::nullopt,
                std::vector<std::string> aliases = {});

// The JSON forms a record is read from besides an object: an array of its fields' values
// in declaration order (missing trailing ones taking their defaults), an array that must
// hold every field, or none.
enum class Forms { ObjectOrArray, ObjectOrFullArray, ObjectOnly };

// Whether a record's object may hold keys none of its fields names: ignored, or refused
// ("unknown field `x`, expected one of `a`, `b`"), where a key that would be dropped
// unread would change nothing the sender asked for without a word.
enum class UnknownKeys { Ignore, Refuse };

// A named record ("struct ProjectCreate").
Type record(std::string name, std::vector<Field> fields, Forms forms = Forms::ObjectOrArray,
            UnknownKeys unknown = UnknownKeys::Ignore);

struct Error {
  // Syntax and Eof: the text is not JSON (400 at the HTTP layer); Data: JSON that does not
  // fit the type (422).
  // Unknown: a key the record does not know, where it refuses such keys (400).
  enum class Class { Syntax, Eof, Data, Unknown };
  Class cls = Class::Data;
  std::string path;     // "" at the top level
  std::string message;  // the reader's message, without position
  int line = 0;         // 0: no position (query strings)
  int column = 0;
  // "path: message at line L column C", as the HTTP layer shows it.
  std::string display() const;
};

using Result = std::variant<boost::json::value, Error>;

// Reads JSON text against a type.
Result read_json(std::string_view text, const Type& type);
// One piece of an application/x-www-form-urlencoded query string, key and value decoded
// ("+" is a blank, "%XX" a byte, bytes that are not UTF-8 become U+FFFD); a key without
// "=" has an empty value.
struct QueryPair {
  std::string key;
  std::string value;
};
// The pieces of a query string in their order, empty ones left out.
std::vector<QueryPair> query_pairs(std::string_view query);
// Reads an application/x-www-form-urlencoded query string ("+" is a blank) against a
// record whose fields are texts, numbers, booleans or optional ones of these.
Result read_query(std::string_view query, const Type& record_type);

}  // namespace tolvane::body

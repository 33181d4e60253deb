// The project record: its JSON form, its reader and its date-times.
#include "core/app_error.hpp"
#include "core/body_shape.hpp"
#include "core/integer.hpp"
#include "core/text.hpp"
#include "services/project_store/project_store.hpp"

#include <date/date.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tolvane::project_store {

// Must stay equal to the initialiser of Project::status: record_shape falls back on this value for
// a record without a status, while a Project built in code gets the initialiser.
std::string default_status() { return "idle"; }
std::string default_model_type() { return "custom"; }

bool is_valid_project_id(std::string_view id) {
  // One folder name, with room left for what is put after it ("{id}.log"): a longer one
  // would reach the disk only to fail there.
  constexpr std::size_t kMostBytes = 200;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
  // compare below 0x20 and get every non-ASCII id refused.
  return !id.empty() && id.size() <= kMostBytes && id != "." && id != ".." &&
         std::none_of(id.begin(), id.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

void check_project_id(std::string_view id) {
  if (!is_valid_project_id(id)) throw AppError::not_found("Project not found");
}

std::string path_text(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  // Valid names come back byte for byte; only the others take the round trip through UTF-16, which
  // is where ICU puts U+FFFD in place of the bad bytes.
  if (text::is_valid_utf8(raw)) return raw;
  std::string out;
  icu::UnicodeString::fromUTF8(raw).toUTF8String(out);
  return out;
}

namespace {

// Reads 1 to max_digits digits at the cursor.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits, int& out) {
  // A longer run of digits is cut at max_digits and its rest left at the cursor, so "20250-01"
  // with a limit of 4 reads 2025 and then fails in expect, which finds "0" instead of "-".
  const std::string_view digits = integer::leading_digits(s.substr(pos), max_digits);
  if (digits.empty()) return false;
  pos += digits.size();
  out = integer::parse<int>(digits).value_or(0);
  return true;
}

// Steps over c when it is next; otherwise the cursor stays where it was.
bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "%Y-%m-%d{sep}%H:%M:%S" with an optional fraction, the whole text and nothing more.
std::optional<timefmt::TimePoint> parse_naive(std::string_view s, char sep) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The short-circuit keeps the reads in text order, each starting where the last one stopped.
  // Fields may be shorter than their limit: "2025-3-1 8:5:0" passes.
  if (!read_number(s, pos, 4, y) || !expect(s, pos, '-') || !read_number(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !read_number(s, pos, 2, d) || !expect(s, pos, sep) || !read_number(s, pos, 2, h) || !expect(s, pos, ':') ||
      !read_number(s, pos, 2, mi) || !expect(s, pos, ':') || !read_number(s, pos, 2, sec))
    return std::nullopt;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first fraction digit is worth 100,000,000 ns and each later one a tenth of the one
    // before: ".25" gives 200,000,000 + 50,000,000. After nine digits the scale is 0, so further
    // digits are accepted but add nothing.
    long long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point with no digit after it, as in "08:15:30.", is refused.
    if (pos == start) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)), date::day(static_cast<unsigned>(d))};
  // Checked before the conversion below: the digit limits alone would let through 2025-02-30, hour
  // 99 or a year the time type can't hold. A leap second (60) is refused too.
  if (!ymd.ok() || !timefmt::representable_year(y) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  using namespace std::chrono;
  return timefmt::TimePoint(date::sys_days(ymd)) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos);
}

}  // namespace

std::optional<timefmt::TimePoint> parse_flexible_datetime(std::string_view text) {
  std::string_view s = text::trim(text);
  // Text with an offset is settled here; the forms tried next have no place for one and take the
  // time as UTC.
  if (auto tp = timefmt::parse(s)) return tp;
  for (char sep : {' ', 'T'})
    if (auto tp = parse_naive(s, sep)) return tp;
  return std::nullopt;
}

std::string serialize_utc(timefmt::TimePoint tp) {
  return timefmt::format(tp, timefmt::Offset::Numeric, timefmt::Fraction::Auto);
}

// An optional field that is unset leaves its key out instead of writing null, and record_shape
// lists those same keys with member_or, so a record survives being written and read back.
json::object to_json(const Project& p) {
  json::object o;
  o["id"] = p.id;
  o["name"] = p.name;
  if (p.description) o["description"] = *p.description;
  o["model_type"] = p.model_type;
  o["created_at"] = serialize_utc(p.created_at);
  o["updated_at"] = serialize_utc(p.updated_at);
  o["status"] = p.status;
  if (p.workspace_path) o["workspace_path"] = *p.workspace_path;
  if (p.managed_workspace) o["managed_workspace"] = *p.managed_workspace;
  if (p.primary_rvi) o["primary_rvi"] = *p.primary_rvi;
  if (p.open_warnings) {
    json::array a;
    for (const auto& w : *p.open_warnings) a.emplace_back(w);
    o["open_warnings"] = std::move(a);
  }
  return o;
}

namespace {

std::string unrecognized_datetime(std::string_view stored) { return "unrecognized datetime: " + std::string(stored); }

// A stamp in any form parse_flexible_datetime reads.
struct StoredDateTime {
  static body::Type type() { return body::string(); }
  static timefmt::TimePoint read(const json::value& v) {
    if (auto tp = parse_flexible_datetime(v.as_string())) return *tp;
    // Carries only the stored text; parse_record catches it and refuse_datetime adds the position
    // in the file.
    throw body::Unreadable(unrecognized_datetime(v.as_string()));
  }
};

// Built once, on the first call, and shared afterwards. The order of the members decides which
// unreadable stamp is reported first, and refuse_datetime relies on created_at standing before
// updated_at.
const body::Shape<Project>& record_shape() {
  using namespace body;
  static const Shape<Project> shape("Project", {
                                                   member("id", &Project::id),
                                                   member("name", &Project::name),
                                                   member_or("description", &Project::description),
                                                   member("model_type", &Project::model_type),
                                                   member_by<StoredDateTime>("created_at", &Project::created_at),
                                                   member_by<StoredDateTime>("updated_at", &Project::updated_at),
                                                   member_or("status", &Project::status, json::value(default_status())),
                                                   member_or("workspace_path", &Project::workspace_path),
                                                   member_or("managed_workspace", &Project::managed_workspace),
                                                   member_or("primary_rvi", &Project::primary_rvi),
                                                   member_or("open_warnings", &Project::open_warnings),
                                               });
  return shape;
}

struct Position {
  int line = 1;
  int column = 0;
};

Position position_at(std::string_view text, std::size_t end) {
  Position p;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Where the string value of a member of the top-level object ends (just past its closing
// quote), for messages that point at that value as the JSON reader would.
std::optional<std::size_t> string_member_end(std::string_view text, std::string_view key) {
  // A light scan is enough here because the text has already passed the JSON reader in
  // parse_record.
  auto skip_ws = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  auto string_end = [&](std::size_t i) {  // i is at the opening quote
    for (++i; i < text.size(); ++i) {
      // Skips the escaped character, so that \" doesn't end the string.
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return text.size();
  };
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    else if (c == '"') {
      std::size_t end = string_end(i);
      // The text between the quotes: for "id" at offset 0, end is 4 and the length 2. The test
      // keeps the unsigned subtraction from wrapping when a lone quote ends the text.
      std::string_view token = text.substr(i + 1, end >= i + 2 ? end - i - 2 : 0);
      std::size_t after = skip_ws(end);
      // Depth 1 leaves out keys of nested objects, and the colon leaves out a value that happens
      // to spell the key.
      if (depth == 1 && token == key && after < text.size() && text[after] == ':') {
        std::size_t value = skip_ws(after + 1);
        if (value < text.size() && text[value] == '"') return string_end(value);
        return std::nullopt;
      }
      // Goes on from the closing quote, so brackets inside strings don't change the depth.
      i = end - 1;
    }
  }
  return std::nullopt;
}

// The stamps are read in declaration order, but the refusal names the first unreadable one
// as they stand in the file, with the position where the file's reader stops.
[[noreturn]] void refuse_datetime(std::string_view text, const json::object& o, const body::Unreadable& refused) {
  std::string key = refused.key();
  std::string message = refused.what();
  // With "updated_at" earlier in the file and both stamps unreadable, the shape still refuses
  // created_at first; the message is switched to updated_at. A readable updated_at leaves the
  // refusal as it was.
  if (key == "created_at" &&
      string_member_end(text, "updated_at").value_or(0) < string_member_end(text, "created_at").value_or(0) &&
      !parse_flexible_datetime(o.at("updated_at").as_string())) {
    key = "updated_at";
    message = unrecognized_datetime(o.at(key).as_string());
  }
  // When the value can't be located, the message goes out without a position.
  if (auto end = string_member_end(text, key)) {
    // The reader reports such errors where it stopped: past the blanks after the value,
    // and past the object's closing brace when that comes next.
    std::size_t stop = *end;
    while (stop < text.size() && (text[stop] == ' ' || text[stop] == '\t' || text[stop] == '\n' || text[stop] == '\r'))
      ++stop;
    // A value followed by a comma stops at the comma; one followed by the closing brace stops just
    // past it.
    if (stop < text.size() && text[stop] == '}') ++stop;
    Position p = position_at(text, stop);
    message += " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
  }
  throw AppError::json(message);
}

}  // namespace

Project parse_record(std::string_view text) {
  // Two stages: this one checks the JSON and the type of each member, the shape's read below then
  // converts the values. Stamps are plain strings to the first stage, so a bad date only shows in
  // the second.
  auto result = body::read_json(text, record_shape().type());
  if (const auto* err = std::get_if<body::Error>(&result)) {
    std::string message = err->message;
    // A position is added only when the reader gives one; lines count from 1.
    if (err->line > 0) message += " at line " + std::to_string(err->line) + " column " + std::to_string(err->column);
    throw AppError::json(message);
  }
  const auto& checked = std::get<json::value>(result);
  try {
    return record_shape().read(checked);
  } catch (const body::Unreadable& refused) {
    // Both stamps are required string members, so refuse_datetime can look them up in the checked
    // object without testing for them.
    refuse_datetime(text, checked.as_object(), refused);
  }
}

// The unnamed argument only selects the overload by type. A body without model_type gets
// default_model_type(), which must match the initialiser in ProjectCreate.
const body::Shape<ProjectCreate>& body_shape(std::type_identity<ProjectCreate>) {
  using namespace body;
  static const Shape<ProjectCreate> shape("ProjectCreate",
                                          {
                                              member("name", &ProjectCreate::name),
                                              member_or("description", &ProjectCreate::description),
                                              member_or("model_type", &ProjectCreate::model_type,
                                                        json::value(project_store::default_model_type())),
                                              member_or("workspace_path", &ProjectCreate::workspace_path),
                                          });
  return shape;
}

}  // namespace tolvane::project_store

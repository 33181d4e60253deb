// The JSON reader: one pass over the text that checks each value against its declared type.
#include "core/body_types.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "core/integer.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tolvane::body {

namespace {

using namespace detail;

// One step of the path to the value being read: an array position when `is_index` is set,
// otherwise an object key. path_text looks at one of the two members only, so the other may stay
// at its default.
struct Segment {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};

// Carries an Error out of any depth of the recursive reading. fail_at throws it and run catches
// it, so the methods between them never test for failure and may assume that what they called has
// succeeded.
struct Fail {
  Error error;
};

// enter lowers the counter before testing it, so 127 nested lists and objects are read and the
// bracket opening the 128th is refused.
constexpr int kDepthLimit = 128;

// A streaming reader over the whole text that checks each value against its type as it
// goes, so the first problem in document order is the one reported.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Meant for one call per reader: after a failure the cursor, path and depth stay where reading
  // stopped. An optional type given null at the top level has no field to be left out of, so its
  // nullopt becomes a JSON null.
  Result run(const TypeNode& type) {
    try {
      auto v = read(type);
      if (skip_ws()) fail_peek("trailing characters");
      return v ? std::move(*v) : json::value(nullptr);
    } catch (Fail& f) {
      return std::move(f.error);
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = kDepthLimit;
  // Keys and indexes leading to the value under the cursor. A step is pushed before its value is
  // read and popped after success. Failures leave it in place, which is harmless because fail_at
  // has already turned the path into text.
  std::vector<Segment> path_;
  // Elements of the lists being read, innermost last: each list is built once at its
  // final size instead of growing (large lists would otherwise be copied many times).
  std::vector<json::value> elements_;

  // Moves out everything from `mark` to the end. An inner list has removed its own elements before
  // the outer one goes on: in `[5,[1,2]]` the inner list starts at mark 1, takes 1 and 2, and
  // leaves the 5 for the outer list at mark 0.
  json::array take_elements(std::size_t mark) {
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
    json::array out(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return out;
  }

  bool eof() const { return i_ >= s_.size(); }
  // Needs a character under the cursor: call it only after skip_ws returned true or eof returned
  // false.
  char peek() const { return s_[i_]; }

  // Skips blanks; false when the text ends.
  bool skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return i_ < s_.size();
  }

  std::string path_text() const {
    std::string out;
    for (const auto& seg : path_) {
      if (seg.is_index) {
        out += "[" + std::to_string(seg.index) + "]";
      } else {
        // A dot goes only before a key that follows something, and indexes attach directly, so
        // index 0 followed by key `name` gives `[0].name`.
        if (!out.empty()) out += '.';
        out += seg.key;
      }
    }
    return out;
  }

  // The position is counted only once, when reading stops, so it costs one pass.
  [[noreturn]] void fail_at(Error::Class cls, std::string message, std::size_t pos) {
    // fail_peek passes one past the cursor, which at the end of the text lies beyond it; the clamp
    // keeps the position on the last character.
    pos = std::min(pos, s_.size());
    auto head = s_.substr(0, pos);
    auto last_newline = head.rfind('\n');
    Error e;
    e.cls = cls;
    e.path = path_text();
    e.message = std::move(message);
    e.line = 1 + static_cast<int>(std::count(head.begin(), head.end(), '\n'));
    e.column = static_cast<int>(last_newline == std::string_view::npos ? pos : pos - last_newline - 1);
    throw Fail{std::move(e)};
  }
  // The class is derived from the wording, so the prefix "EOF while" matters: rewording such a
  // message would turn an Eof error into a Syntax error.
  static Error::Class syntax_class(const std::string& message) {
    return message.starts_with("EOF while") ? Error::Class::Eof : Error::Class::Syntax;
  }
  // Syntax errors point at the offending character (1-based); errors found after a
  // value was consumed point just past it.
  [[noreturn]] void fail_here(std::string message) {
    // The class must be taken before the message is moved into the call; as arguments of one call,
    // the two could be evaluated in either order.
    auto cls = syntax_class(message);
    fail_at(cls, std::move(message), i_);
  }
  [[noreturn]] void fail_peek(std::string message) {
    auto cls = syntax_class(message);
    fail_at(cls, std::move(message), i_ + 1);
  }
  [[noreturn]] void fail_data(std::string message) { fail_at(Error::Class::Data, std::move(message), i_); }

  void expect_value_start() {
    if (!skip_ws()) fail_peek("EOF while parsing a value");
  }

  // Called while the cursor is still on the opening bracket, so that the error points at it. Each
  // successful enter needs a leave once the closing bracket is consumed, or sibling values would
  // use up the depth.
  void enter() {
    if (--depth_left_ == 0) fail_peek("recursion limit exceeded");
  }
  void leave() { ++depth_left_; }

  // Matches what follows a first letter the caller has consumed. It does not look past the word:
  // in `nullx` the `x` is left for whatever reads next, for example the check for trailing
  // characters in run.
  void ident(std::string_view rest) {
    for (char want : rest) {
      if (eof()) fail_here("EOF while parsing a value");
      if (s_[i_++] != want) fail_here("expected ident");
    }
  }

  // --- scalars ---

  std::uint32_t hex4() {
    // The cursor never passes the end, so the unsigned subtraction cannot wrap. Moving to the end
    // first makes the error point there instead of at the start of the digits.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail_here("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    // A bad digit is only noted here and reported after all four characters are consumed, so the
    // position is just past the escape whichever digit was wrong.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + static_cast<std::size_t>(k)];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) ok = false;
      v = v * 16 + static_cast<std::uint32_t>(std::max(d, 0));
    }
    i_ += 4;
    if (!ok) fail_here("invalid escape");
    return v;
  }

  void unicode_escape(std::string& out) {
    std::uint32_t cp = hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char want : {'\\', 'u'}) {
        if (eof()) fail_here("EOF while parsing a string");
        if (s_[i_++] != want) fail_here("unexpected end of hex escape");
      }
      std::uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, cp);
  }

  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would otherwise be
  // negative and count as control characters.
  static bool plain_string_byte(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }

  // Reads a string whose opening quote was consumed.
  std::string parse_string() {
    std::string out;
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size() && plain_string_byte(s_[i_])) ++i_;
      // Unescaped stretches are copied in one go; the loop then deals with the single byte that
      // ended the run, either the closing quote, a backslash or a control character.
      out.append(s_.substr(run, i_ - run));
      if (eof()) fail_here("EOF while parsing a string");
      char c = s_[i_++];
      if (c == '"') break;
      if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (eof()) fail_here("EOF while parsing a string");
      switch (s_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': unicode_escape(out); break;
        default: fail_here("invalid escape");
      }
    }
    // Checked once over the decoded text, so a bad byte is reported just past the closing quote
    // and not where it stands.
    if (!text::is_valid_utf8(out)) fail_here("invalid unicode code point");
    return out;
  }

  // Passes over a string whose opening quote was consumed, without decoding it.
  void skip_string() {
    for (;;) {
      while (i_ < s_.size() && plain_string_byte(s_[i_])) ++i_;
      if (eof()) fail_here("EOF while parsing a string");
      // The byte is looked at without being consumed, so a control character is reported one
      // column earlier than in parse_string, which steps over it first.
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      ++i_;
      if (eof()) fail_here("EOF while parsing a string");
      char e = s_[i_++];
      if (e == 'u')
        hex4();
      else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
        fail_here("invalid escape");
    }
  }

  // Reads a number; `negative` when its minus sign was consumed. A skipped number is only
  // checked for its form, not converted.
  Number parse_number(bool negative, bool skipping) {
    // Steps back over the consumed minus sign so that the slice handed to to_number includes it.
    std::size_t start = negative ? i_ - 1 : i_;
    // The wording also decides the class: text that ends inside a skipped number is a Syntax
    // error, while in a converted number it is an Eof error.
    const char* eof_message = skipping ? "invalid number" : "EOF while parsing a value";
    if (eof()) fail_here(eof_message);
    char first = s_[i_++];
    if (first == '0') {
      // A leading zero must stand alone: `0`, `0.5` and `0e1` pass, `01` is refused at the `1`.
      if (!eof() && is_digit(peek())) fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (!eof() && is_digit(peek())) ++i_;
    } else {
      fail_here("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      ++i_;
      std::size_t digits = i_;
      while (!eof() && is_digit(peek())) ++i_;
      if (i_ == digits) fail_peek(eof() ? eof_message : "invalid number");
      is_float = true;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) fail_here(eof_message);
      if (!is_digit(s_[i_++])) fail_here("invalid number");
      while (!eof() && is_digit(peek())) ++i_;
      is_float = true;
    }
    // The empty Number is a placeholder; skip_value discards it.
    if (skipping) return {};
    return to_number(s_.substr(start, i_ - start), negative, is_float);
  }

  // Picks the narrowest form that holds the number: non-negative integers unsigned, negative ones
  // signed, and anything with a fraction, an exponent or too many digits a double. Signed
  // therefore always means below zero, which read_number relies on.
  Number to_number(std::string_view text, bool negative, bool is_float) {
    Number n;
    if (!is_float) {
      const auto magnitude = integer::parse<std::uint64_t>(text.substr(negative ? 1 : 0));
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude && !negative) {
        n.u = *magnitude;
        return n;
      }
      if (magnitude && *magnitude == 0) return n;  // "-0" is zero
      if (magnitude && *magnitude <= kMinMagnitude) {
        n.kind = Number::Kind::Signed;
        // The magnitude 2^63 does not fit int64, so it cannot be cast and then negated like the
        // others. -9223372036854775808 is set directly, and -9223372036854775809 is already a
        // double.
        n.i = *magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(*magnitude);
        return n;
      }
      // Too large for a 64-bit integer: a double, as its decimal form would be.
    }
    bool overflow = false;
    n.kind = Number::Kind::Float;
    n.f = decimal_to_double(text, overflow);
    // Goes through fail_here, so the error is of class Syntax, not Data, although the number is
    // well formed.
    if (overflow) fail_here("number out of range");
    return n;
  }

  // A wrong value where a scalar, list, map or record was expected: the scalar is read
  // to name it, a bracket is left in place.
  [[noreturn]] void invalid_type(const TypeNode& t) {
    // Needs the cursor on a non-blank character. Because scalars are really parsed, a malformed
    // one reports its own syntax error in place of the type mismatch: `nul` where a text is
    // expected gives "EOF while parsing a value".
    std::string found;
    char c = peek();
    if (c == 'n') {
      ++i_;
      ident("ull");
      found = "null";
    } else if (c == 't' || c == 'f') {
      ++i_;
      ident(c == 't' ? "rue" : "alse");
      found = c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
      if (c == '-') ++i_;
      found = unexpected_text(parse_number(c == '-', false));
    } else if (c == '"') {
      ++i_;
      found = "string " + debug_quoted(parse_string());
    } else if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      fail_peek("expected value");
    }
    fail_data("invalid type: " + found + ", expected " + expected_text(t));
  }

  json::value read_number(const TypeNode& t) {
    expect_value_start();
    char c = peek();
    if (c != '-' && !is_digit(c)) invalid_type(t);
    if (c == '-') ++i_;
    Number n = parse_number(c == '-', false);
    if (t.kind == Kind::F64) {
      switch (n.kind) {
        case Number::Kind::Unsigned: return static_cast<double>(n.u);
        case Number::Kind::Signed: return static_cast<double>(n.i);
        case Number::Kind::Float: return n.f;
      }
    }
    // F64 has returned for every form of number by now, so from here on the type is an integer
    // one.
    IntRange range = *int_range(t.kind);
    std::string expected = range.expected;
    // Doubles are refused even when whole, so `5.0` does not fit an integer field, and neither
    // does an integer too large for 64 bits.
    if (n.kind == Number::Kind::Float) fail_data("invalid type: " + unexpected_text(n) + ", expected " + expected);
    // Any Signed number is negative, so an unsigned type refuses it outright. `-0` was read as
    // unsigned zero and passes.
    if ((n.kind == Number::Kind::Unsigned && n.u > range.max) || (n.kind == Number::Kind::Signed && !range.is_signed))
      fail_data("invalid value: " + unexpected_text(n) + ", expected " + expected);
    return number_value(n);
  }

  // --- containers ---

  // Before the element at `index` of a list: true when there is one, false at "]" (left
  // in place). Errors here belong to the element's path.
  bool next_element(std::size_t index) {
    if (!skip_ws()) fail_peek("EOF while parsing a list");
    char c = peek();
    if (c == ']') return false;
    // Before the first element no comma is accepted or consumed; in `[,1]` the comma is left for
    // the element's reader, which fails with "expected value".
    if (index > 0) {
      if (c != ',') fail_peek("expected `,` or `]`");
      ++i_;
      if (!skip_ws()) fail_peek("EOF while parsing a value");
      if (peek() == ']') fail_peek("trailing comma");
    }
    return true;
  }

  // Walks the entries of an object whose "{" was consumed, through its "}". For each
  // key, `on_key` reads the rest of the entry (see value_under).
  template <class OnKey>
  void read_entries(OnKey&& on_key) {
    // `first` tells a closing brace or key right after "{" from one after an entry, where a comma
    // must come first. on_key must consume the colon and the value, leaving the cursor on whatever
    // follows.
    for (bool first = true;; first = false) {
      if (!skip_ws()) fail_peek("EOF while parsing an object");
      char c = peek();
      if (c == '}') break;
      if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++i_;
        if (!skip_ws()) fail_peek("EOF while parsing a value");
        c = peek();
        if (c == '}') fail_peek("trailing comma");
      }
      if (c != '"') fail_peek("key must be a string");
      ++i_;
      on_key(parse_string());
    }
    ++i_;
  }

  // The colon and value of an entry, read under the entry's key.
  template <class ReadValue>
  auto value_under(std::string key, ReadValue&& read_value) {
    // Pushed before the colon is looked for, so that a missing colon is already reported under
    // this key.
    path_.push_back(Segment{std::move(key)});
    if (!skip_ws()) fail_peek("EOF while parsing an object");
    if (peek() != ':') fail_peek("expected `:`");
    ++i_;
    auto v = read_value();
    path_.pop_back();
    return v;
  }

  json::object read_map_of_any() {
    json::object out;
    read_entries([&](std::string key) {
      // The key is copied into the path because it is needed again for the insertion below.
      json::value v = value_under(key, [&] { return read_any(); });
      out[key] = std::move(v);  // a repeated key keeps its place and takes the later value
    });
    return out;
  }

  json::value read_any() {
    expect_value_start();
    char c = peek();
    switch (c) {
      case 'n':
        ++i_;
        ident("ull");
        return nullptr;
      case 't':
        ++i_;
        ident("rue");
        return true;
      case 'f':
        ++i_;
        ident("alse");
        return false;
      case '"': ++i_; return json::value(boost::json::string(parse_string()));
      case '-': ++i_; return number_value(parse_number(true, false));
      case '[': return read_elements([this] { return read_any(); });
      case '{': {
        enter();
        ++i_;
        json::object out = read_map_of_any();
        leave();
        return out;
      }
      default:
        if (is_digit(c)) return number_value(parse_number(false, false));
        fail_peek("expected value");
    }
  }

  // Passes over a value of a key no field takes: checked to be JSON, nothing kept, no
  // depth limit (an explicit stack of open brackets).
  void skip_value() {
    // Holds the kind of each open bracket, innermost last, in place of recursion. Each round of
    // the outer loop passes over one scalar or opening bracket; the inner loop then closes what
    // ends and finds the next value.
    std::vector<char> open;
    for (;;) {
      if (!skip_ws()) fail_peek("EOF while parsing a value");
      char c = peek();
      bool opened = false;
      switch (c) {
        case 'n':
          ++i_;
          ident("ull");
          break;
        case 't':
          ++i_;
          ident("rue");
          break;
        case 'f':
          ++i_;
          ident("alse");
          break;
        case '"':
          ++i_;
          skip_string();
          break;
        case '-':
          ++i_;
          parse_number(true, true);
          break;
        case '[':
        case '{':
          ++i_;
          open.push_back(c);
          opened = true;
          break;
        default:
          if (!is_digit(c)) fail_peek("expected value");
          parse_number(false, true);
      }
      if (open.empty()) return;
      // Close what ends here, then move to the next element.
      bool after_value = !opened;
      for (;;) {
        char frame = open.back();
        if (!skip_ws()) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        char d = peek();
        // A comma counts only after a value. In `[,` it falls through to the outer loop, which
        // refuses it with "expected value".
        if (d == ',' && after_value) {
          ++i_;
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          ++i_;
          open.pop_back();
          if (open.empty()) return;
          // The container just closed is itself a value of the bracket around it, so a comma or
          // another closing bracket may follow. In `[1,{}]` the "}" is handled here, then the "]"
          // in the next round.
          after_value = true;
          continue;
        }
        if (after_value) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      // Inside an object the key and colon are passed over here, so the outer loop always starts
      // at a value.
      if (open.back() == '{') {
        if (!skip_ws()) fail_peek("EOF while parsing an object");
        if (peek() != '"') fail_peek("key must be a string");
        ++i_;
        skip_string();
        if (!skip_ws()) fail_peek("EOF while parsing an object");
        if (peek() != ':') fail_peek("expected `:`");
        ++i_;
      }
    }
  }

  // The list that starts at the "[" under the cursor, each element read by `element`, its
  // place in the path while it is read.
  template <typename ReadElement>
  json::array read_elements(ReadElement&& element) {
    enter();
    ++i_;
    // Lists share `elements_`, so this one remembers where its part begins and hands that to
    // take_elements.
    std::size_t mark = elements_.size();
    for (std::size_t k = 0;; ++k) {
      // Pushed before the separator is checked, so in `[1 2]` the missing comma is reported at
      // `[1]`. The step pushed for the "]" is removed after the loop.
      path_.push_back(Segment{{}, k, true});
      if (!next_element(k)) break;
      elements_.push_back(element());
      path_.pop_back();
    }
    path_.pop_back();
    ++i_;
    leave();
    return take_elements(mark);
  }

  json::value read_array(const TypeNode& t) {
    expect_value_start();
    if (peek() != '[') invalid_type(t);
    return read_elements([&] {
      auto v = read(*t.inner);
      // An optional element given as null stays in the list as null, so the elements after it keep
      // their positions.
      return v ? std::move(*v) : json::value(nullptr);
    });
  }

  json::value read_any_object(const TypeNode& t) {
    expect_value_start();
    if (peek() != '{') invalid_type(t);
    enter();
    ++i_;
    json::object out = read_map_of_any();
    leave();
    return out;
  }

  json::value read_one_of(const TypeNode& t) {
    expect_value_start();
    // Any other kind of value, such as `5`, gives the Syntax error "expected value" here and not
    // the Data error of invalid_type.
    if (peek() != '"') fail_peek("expected value");
    ++i_;
    std::string given = parse_string();
    if (std::find(t.names.begin(), t.names.end(), given) == t.names.end()) fail_data(unknown_variant(given, t.names));
    return json::value(boost::json::string(given));
  }

  // What a record's reading has found so far, field by field.
  struct Slots {
    // Separates a field that was absent (0) from one given as null (1 with an empty value);
    // `values` alone could not tell them apart.
    std::vector<char> given;
    std::vector<std::optional<json::value>> values;  // nullopt: given as null (optional)
    explicit Slots(std::size_t n) : given(n, 0), values(n) {}
  };

  // Walks the fields in declaration order and writes main names, whatever order or alias was sent.
  // A default applies only to an absent field: an optional field given as null is left out even if
  // it has one. Moves the values out of `slots`.
  static json::object assemble(const TypeNode& t, Slots& slots) {
    json::object out;
    for (std::size_t k = 0; k < t.fields.size(); ++k) {
      const Field& f = t.fields[k];
      if (slots.given[k]) {
        if (slots.values[k]) out[f.name] = std::move(*slots.values[k]);
      } else if (f.default_value) {
        out[f.name] = *f.default_value;
      }
    }
    return out;
  }

  json::value record_from_object(const TypeNode& t) {
    Slots slots(t.fields.size());
    read_entries([&](std::string key) {
      int k = find_field(t, key);
      if (k < 0 && t.unknown == UnknownKeys::Refuse) {
        std::string known;
        for (const Field& f : t.fields) known += (known.empty() ? "`" : ", `") + f.name + "`";
        // value_under has not run yet, so the path is that of the record and the position is just
        // past the key's closing quote.
        fail_at(Error::Class::Unknown, "unknown field `" + key + "`, expected one of " + known, i_);
      }
      if (k < 0) {
        value_under(std::move(key), [&] {
          skip_value();
          // value_under stores and returns what its reader gives, so the reader cannot return
          // void; the 0 is unused.
          return 0;
        });
        return;
      }
      auto idx = static_cast<std::size_t>(k);
      // Tested before the second value is read, so that value's own errors never show. Since slots
      // go by field, two different keys that find_field maps to one field also count as a
      // duplicate.
      if (slots.given[idx]) {
        skip_ws();
        fail_data("duplicate field `" + t.fields[idx].name + "`");
      }
      slots.given[idx] = 1;
      slots.values[idx] = value_under(std::move(key), [&] { return read(*t.fields[idx].type); });
    });
    // Runs after the closing brace, so a problem inside the object is reported before a missing
    // field, and among missing ones the first declared is named.
    for (std::size_t k = 0; k < t.fields.size(); ++k)
      if (!slots.given[k] && t.fields[k].required) fail_data("missing field `" + t.fields[k].name + "`");
    return assemble(t, slots);
  }

  json::value record_from_array(const TypeNode& t) {
    const std::size_t n = t.fields.size();
    Slots slots(n);
    // Outlives the loop: afterwards it is the number of elements read, and `k < n` means that the
    // list ended early.
    std::size_t k = 0;
    for (; k < n; ++k) {
      path_.push_back(Segment{{}, k, true});
      bool present = next_element(k);
      if (present) {
        slots.values[k] = read(*t.fields[k].type);
        slots.given[k] = 1;
      }
      path_.pop_back();
      if (!present) break;
    }
    if (k < n) {
      ++i_;  // the "]" that ended the list early
      // The number reported is the index of the first field that cannot be left out. With a
      // required, b defaulted and c required, `[1]` stops at k = 1, passes b and reports length 2;
      // under ObjectOrFullArray it reports 1.
      for (; k < n; ++k)
        if (t.fields[k].required || t.forms == Forms::ObjectOrFullArray)
          fail_data("invalid length " + std::to_string(k) + ", expected struct " + t.name + " with " +
                    element_count(n));
      return assemble(t, slots);
    }
    // Every field has its value, so only "]" may follow. A further element, as in `[1,2,3]` for
    // two fields, is refused as trailing characters under the record's own path.
    if (!skip_ws()) fail_peek("EOF while parsing a list");
    if (peek() == ',') {
      ++i_;
      bool trailing_comma = skip_ws() && peek() == ']';
      fail_peek(trailing_comma ? "trailing comma" : "trailing characters");
    }
    if (peek() != ']') fail_peek("trailing characters");
    ++i_;
    return assemble(t, slots);
  }

  json::value read_record(const TypeNode& t) {
    expect_value_start();
    char c = peek();
    if (c != '{' && (c != '[' || t.forms == Forms::ObjectOnly)) invalid_type(t);
    enter();
    ++i_;
    json::value v = c == '{' ? record_from_object(t) : record_from_array(t);
    leave();
    return v;
  }

  // nullopt: an optional value given as null.
  std::optional<json::value> read(const TypeNode& t) {
    switch (t.kind) {
      case Kind::String: {
        expect_value_start();
        if (peek() != '"') invalid_type(t);
        ++i_;
        return json::value(boost::json::string(parse_string()));
      }
      case Kind::Boolean: {
        expect_value_start();
        char c = peek();
        if (c != 't' && c != 'f') invalid_type(t);
        ++i_;
        ident(c == 't' ? "rue" : "alse");
        return json::value(c == 't');
      }
      case Kind::Optional:
        // A leading `n` commits to null, so any other word fails in ident. At the end of the text
        // the inner type's reader reports the error.
        if (skip_ws() && peek() == 'n') {
          ++i_;
          ident("ull");
          return std::nullopt;
        }
        return read(*t.inner);
      case Kind::Any: return read_any();
      case Kind::AnyObject: return read_any_object(t);
      case Kind::Array: return read_array(t);
      case Kind::OneOf: return read_one_of(t);
      case Kind::Record: return read_record(t);
      default: return read_number(t);
    }
  }
};

}  // namespace

// `type` must not be null, as it is dereferenced unchecked.
Result read_json(std::string_view text, const Type& type) { return JsonReader(text).run(*type); }

}  // namespace tolvane::body

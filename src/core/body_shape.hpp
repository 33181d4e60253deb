#pragma once
// A request type's shape and its reading made from one list of its members: each member
// names its key and the struct member it fills, and the member's C++ type gives the type
// the reader checks ("std::optional<std::uint64_t>" reads as optional(u64())). The reading
// then takes each value the way the checked shape holds it, so the two cannot drift.
//
//   static const body::Shape<BatchCreate> shape("BatchCreate", {
//       body::member("name", &BatchCreate::name),
//       body::member_or("max_concurrent", &BatchCreate::max_concurrent)});
//
// A type that declares `const Shape<T>& body_shape(std::type_identity<T>)` beside it is read
// by shape_of<T>() wherever it stands: as a request body, a query or a nested record.
#include "core/body.hpp"
#include "core/time.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane::body {

// A value of the checked type that its member's reading still refuses (a stored date-time
// that names no time). Thrown by a reading with its own sentence; the shapes and lists it
// is read within add where it stood.
class Unreadable : public std::runtime_error {
 public:
  explicit Unreadable(const std::string& message) : std::runtime_error(message) {}
  // The innermost key it was read for: "at".
  const std::string& key() const { return key_; }
  // The keys and places from the outermost value read down to it: "history[2].at".
  const std::string& path() const { return path_; }

  void within_key(const std::string& name) {
    if (key_.empty()) key_ = name;
    prefix(name);
  }
  void within_place(std::size_t index) { prefix("[" + std::to_string(index) + "]"); }

 private:
  void prefix(const std::string& outer) {
    path_ = path_.empty() || path_.front() == '[' ? outer + path_ : outer + "." + path_;
  }

  std::string key_;
  std::string path_;
};

// The body type of a C++ member type and the reading of a value checked against it.
template <typename T>
struct ValueOf;

template <>
struct ValueOf<std::string> {
  static Type type() { return string(); }
  static std::string read(const boost::json::value& v) { return std::string(v.as_string()); }
};
template <>
struct ValueOf<bool> {
  static Type type() { return boolean(); }
  static bool read(const boost::json::value& v) { return v.as_bool(); }
};
template <>
struct ValueOf<double> {
  static Type type() { return f64(); }
  static double read(const boost::json::value& v) { return v.to_number<double>(); }
};
// The integers the reader knows, each read in its own range.
template <typename T>
  requires std::same_as<T, std::int64_t> || std::same_as<T, std::uint64_t> || std::same_as<T, std::uint32_t> ||
           std::same_as<T, std::uint16_t>
struct ValueOf<T> {
  static Type type() {
    if constexpr (std::same_as<T, std::int64_t>) return i64();
    else if constexpr (std::same_as<T, std::uint64_t>) return u64();
    else if constexpr (std::same_as<T, std::uint32_t>) return u32();
    else return u16();
  }
  static T read(const boost::json::value& v) { return v.to_number<T>(); }
};
// Any JSON value, kept as sent.
template <>
struct ValueOf<boost::json::value> {
  static Type type() { return any(); }
  static boost::json::value read(const boost::json::value& v) { return v; }
};
// Any JSON object, kept as sent.
template <>
struct ValueOf<boost::json::object> {
  static Type type() { return any_object(); }
  static boost::json::object read(const boost::json::value& v) { return v.as_object(); }
};
// Null or absent as none, anything else as Reading reads it.
template <typename Reading>
struct Nullable {
  static Type type() { return optional(Reading::type()); }
  static auto read(const boost::json::value& v) -> std::optional<decltype(Reading::read(v))> {
    if (v.is_null()) return std::nullopt;
    return Reading::read(v);
  }
};
template <typename T>
struct ValueOf<std::optional<T>> : Nullable<ValueOf<T>> {};
template <typename T>
struct ValueOf<std::vector<T>> {
  static Type type() { return array_of(ValueOf<T>::type()); }
  static std::vector<T> read(const boost::json::value& v) {
    const auto& elements = v.as_array();
    std::vector<T> out;
    out.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      try {
        out.push_back(ValueOf<T>::read(elements[i]));
      } catch (Unreadable& e) {
        e.within_place(i);
        throw;
      }
    }
    return out;
  }
};

// A date-time as the program stores it (RFC 3339, any offset).
struct DateTime {
  static Type type() { return string(); }
  static timefmt::TimePoint read(const boost::json::value& v) {
    const std::string_view text = v.as_string();
    if (auto tp = timefmt::parse(text)) return *tp;
    throw Unreadable("invalid date-time `" + std::string(text) + "`");
  }
};

// A nested record: its type T declares `const Shape<T>& body_shape(std::type_identity<T>)`
// beside it (found by argument-dependent lookup).
template <typename T>
  requires requires { body_shape(std::type_identity<T>{}); }
struct ValueOf<T> {
  static Type type() { return body_shape(std::type_identity<T>{}).type(); }
  static T read(const boost::json::value& v) { return body_shape(std::type_identity<T>{}).read(v); }
};

// One member of a request type: its field in the shape and how it is filled.
template <typename S>
struct Member {
  Field field;
  std::function<void(S&, const boost::json::value&)> fill;
};

template <typename S, typename M>
std::function<void(S&, const boost::json::value&)> filler(M S::*pointer) {
  return [pointer](S& s, const boost::json::value& v) { s.*pointer = ValueOf<M>::read(v); };
}

// A key the body must give.
template <typename S, typename M>
Member<S> member(std::string name, M S::*pointer, std::vector<std::string> aliases = {}) {
  return {required(std::move(name), ValueOf<M>::type(), std::move(aliases)), filler(pointer)};
}
// A key the body may leave out: the member keeps its initial value then, unless a default
// is given.
template <typename S, typename M>
Member<S> member_or(std::string name, M S::*pointer, std::optional<boost::json::value> def = std::nullopt,
                    std::vector<std::string> aliases = {}) {
  return {defaulted(std::move(name), ValueOf<M>::type(), std::move(def), std::move(aliases)), filler(pointer)};
}

// A key read by Reading (a type() and a read() as ValueOf has) instead of ValueOf<M>: for
// members whose C++ type is read differently by different records.
template <typename Reading, typename S, typename M>
Member<S> member_by(std::string name, M S::*pointer) {
  return {required(std::move(name), Reading::type()),
          [pointer](S& s, const boost::json::value& v) { s.*pointer = Reading::read(v); }};
}
template <typename Reading, typename S, typename M>
Member<S> member_by_or(std::string name, M S::*pointer) {
  return {defaulted(std::move(name), Reading::type()),
          [pointer](S& s, const boost::json::value& v) { s.*pointer = Reading::read(v); }};
}

// A key whose text must be one of `names`, read into the member by `from_name`, which
// knows every one of them.
template <typename S, typename M>
Member<S> named(std::string name, M S::*pointer, std::vector<std::string> names,
                std::optional<M> (*from_name)(std::string_view), std::optional<boost::json::value> def = std::nullopt) {
  Type type = one_of(std::move(names));
  Field field = def ? defaulted(std::move(name), std::move(type), std::move(def)) : required(std::move(name), std::move(type));
  return {std::move(field), [pointer, from_name](S& s, const boost::json::value& v) { s.*pointer = *from_name(v.as_string()); }};
}

// A key the body may leave out or give as null, for a member that is no std::optional: it
// keeps its initial value then.
template <typename S, typename M>
Member<S> nullable_or(std::string name, M S::*pointer, std::vector<std::string> aliases = {}) {
  return {defaulted(std::move(name), optional(ValueOf<M>::type()), std::nullopt, std::move(aliases)),
          filler(pointer)};
}

// A member of a part of S that the body gives among S's own keys.
template <typename S, typename P>
Member<S> within(P S::*part, Member<P> m) {
  return {std::move(m.field), [part, fill = std::move(m.fill)](S& s, const boost::json::value& v) { fill(s.*part, v); }};
}

// The record type of S and the reading of S from a value read against it.
template <typename S>
class Shape {
 public:
  Shape(std::string name, std::vector<Member<S>> members, Forms forms = Forms::ObjectOrArray,
        UnknownKeys unknown = UnknownKeys::Ignore)
      : members_(std::move(members)) {
    std::vector<Field> fields;
    fields.reserve(members_.size());
    for (const auto& m : members_) fields.push_back(m.field);
    type_ = record(std::move(name), std::move(fields), forms, unknown);
  }

  const Type& type() const { return type_; }

  // `checked` is what read_json or read_query gave for type(): an object with the main
  // field names, absent optional fields left out.
  S read(const boost::json::value& checked) const {
    const auto& o = checked.as_object();
    S s{};
    for (const auto& m : members_) {
      const auto* v = o.if_contains(m.field.name);
      if (!v) continue;
      try {
        m.fill(s, *v);
      } catch (Unreadable& e) {
        e.within_key(m.field.name);
        throw;
      }
    }
    return s;
  }

 private:
  std::vector<Member<S>> members_;
  Type type_;
};

// The declared shape of T.
template <typename T>
  requires requires { body_shape(std::type_identity<T>{}); }
const Shape<T>& shape_of() {
  return body_shape(std::type_identity<T>{});
}

}  // namespace tolvane::body

#pragma once
// The one error type of services and route handlers. Services throw it; the router turns
// it into {"detail": ...} with the status of its kind.
#include <boost/json/value.hpp>

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane {

class AppError : public std::exception {
 public:
  enum class Kind { BadRequest, NotFound, Conflict, PayloadTooLarge, ConflictDetail, Internal, Io, Json, Other, Unavailable };

  static AppError bad_request(std::string message) { return {Kind::BadRequest, std::move(message)}; }
  static AppError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
  static AppError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
  static AppError payload_too_large(std::string message) { return {Kind::PayloadTooLarge, std::move(message)}; }
  static AppError conflict_detail(boost::json::value detail);
  static AppError internal(std::string message) { return {Kind::Internal, std::move(message)}; }
  static AppError json(std::string message) { return {Kind::Json, std::move(message)}; }
  static AppError other(std::string outermost_message) { return {Kind::Other, std::move(outermost_message)}; }
  // A service the program depends on does not answer (503): the work can be asked again later.
  static AppError unavailable(std::string message) { return {Kind::Unavailable, std::move(message)}; }
  // An operating-system I/O error on `path` while doing `verb` to it: "Could not read
  // model.rvt: No such file or directory." and, where one is known, what to do next.
  // Without a path, the reason alone ("No such file or directory"), for a caller that names
  // the file in a sentence of its own.
  static AppError io(const std::error_code& ec, const std::filesystem::path& path = {}, std::string_view verb = "use");
  static AppError io_from_errno(int err, const std::filesystem::path& path = {}, std::string_view verb = "use");
  // A filesystem_error keeps its first path.
  static AppError io(const std::exception& e);
  // An Io error on `path` for a reason that is no errno: "Could not read obs.csv: " and the
  // reason, a sentence that says what to do next.
  static AppError io_reason(const std::filesystem::path& path, std::string_view verb, std::string_view reason);

  Kind kind() const { return kind_; }
  // Of an Io error: the file it names (empty where none) and the errno (0 where none).
  const std::filesystem::path& path() const { return path_; }
  int error_number() const { return errno_; }
  int status() const;
  // The text of the error: the message, or the compact JSON of a ConflictDetail value.
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // The one-key error body, {"detail": ...}.
  boost::json::value body() const;

 private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::filesystem::path path_;
  int errno_ = 0;
  boost::json::value detail_;
};

// Converts whatever a service let escape into an AppError: filesystem and system errors
// become Io, anything else Other with its outermost message.
AppError to_app_error(std::exception_ptr e);

}  // namespace tolvane

/*
 * Words the errors that services throw and gives each its HTTP status and JSON body. Errors that
 * carry an errno meet in io_from_errno, which joins the verb, the file's name, the system's text
 * and, for some codes, a piece of advice. Foreign exceptions come in through to_app_error, which
 * passes system errors on to the io overloads so that their code and path are kept.
 */
#include "core/app_error.hpp"

#include "core/json.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tolvane {

namespace {

std::string os_error_text(int code) { return std::strerror(code); }

// What the user can do about the error, where that is plain from it alone.
std::string_view next_step(int code) {
  switch (code) {
    case ENOENT: return "Check that it was not moved, renamed or deleted.";
    case EACCES:
    case EPERM: return "Check the permissions of the file and of its folder.";
    case EROFS: return "Its folder is read-only: copy the model to a folder you can write to.";
    case ENOSPC:
    case EDQUOT: return "Free some space on the disk and try again.";
    case EIO: return "The disk may be failing or disconnected: check it, then try again.";
    default: return {};
  }
}

std::string could_not(std::string_view verb, const std::filesystem::path& path) {
  // Only the last part is shown: "/data/obs.csv" gives "obs.csv", while "/data/" has no file name
  // and is shown whole.
  const std::filesystem::path name = path.has_filename() ? path.filename() : path;
  return "Could not " + std::string(verb) + " " + name.string() + ": ";
}

// "Could not read model.rvt: No such file or directory. Check that ..."
std::string file_error_text(int code, const std::filesystem::path& path, std::string_view verb) {
  std::string text = could_not(verb, path) + std::strerror(code) + ".";
  if (const auto next = next_step(code); !next.empty()) text += " " + std::string(next);
  return text;
}
}  // namespace

AppError AppError::conflict_detail(boost::json::value detail) {
  // The text is written from the value before the next line moves it away.
  AppError e(Kind::ConflictDetail, json::write_compact(detail));
  e.detail_ = std::move(detail);
  return e;
}

AppError AppError::io(const std::error_code& ec, const std::filesystem::path& path, std::string_view verb) {
  // Only the numbers of these two categories are read as errno values; an error of another
  // category keeps its own message and leaves errno_ at 0.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_from_errno(ec.value(), path, verb);
  AppError e(Kind::Io, ec.message());
  e.path_ = path;
  return e;
}

AppError AppError::io_from_errno(int err, const std::filesystem::path& path, std::string_view verb) {
  AppError e(Kind::Io, path.empty() ? os_error_text(err) : file_error_text(err, path, verb));
  e.path_ = path;
  e.errno_ = err;
  return e;
}

AppError AppError::io_reason(const std::filesystem::path& path, std::string_view verb, std::string_view reason) {
  AppError e(Kind::Io, could_not(verb, path) + std::string(reason));
  e.path_ = path;
  return e;
}

AppError AppError::io(const std::exception& e) {
  // Asked first, since a filesystem_error is also a system_error and the second test would lose
  // its path.
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return io(fe->code(), fe->path1());
  if (auto* se = dynamic_cast<const std::system_error*>(&e)) return io(se->code());
  return {Kind::Io, e.what()};
}

int AppError::status() const {
  switch (kind_) {
    case Kind::BadRequest: return 400;
    case Kind::NotFound: return 404;
    case Kind::Conflict:
    case Kind::ConflictDetail: return 409;
    case Kind::PayloadTooLarge: return 413;
    case Kind::Unavailable: return 503;
    case Kind::Internal:
    case Kind::Io:
    case Kind::Json:
    case Kind::Other: return 500;
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return 500;
}

boost::json::value AppError::body() const {
  boost::json::object o;
  if (kind_ == Kind::ConflictDetail)
    o["detail"] = detail_;
  else
    o["detail"] = text_;
  return o;
}

// The pointer must not be null, which rethrow_exception does not allow. AppError is caught ahead
// of std::exception, its base, so that its kind and detail survive.
AppError to_app_error(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const AppError& err) {
    return err;
  } catch (const std::system_error& err) {
    return AppError::io(err);
  } catch (const std::exception& err) {
    return AppError::other(err.what());
  } catch (...) {
    return AppError::other("Unknown error");
  }
}

}  // namespace tolvane

#include "core/app_error.hpp"

#include "core/json.hpp"

#include <cstring>
#include <filesystem>

namespace tolvane {

namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}
}  // namespace

AppError AppError::conflict_detail(boost::json::value detail) {
  AppError e(Kind::ConflictDetail, json::write_compact(detail));
  e.detail_ = std::move(detail);
  return e;
}

AppError AppError::io(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return {Kind::Io, os_error_text(ec.value())};
  return {Kind::Io, ec.message()};
}

AppError AppError::io_from_errno(int err) { return {Kind::Io, os_error_text(err)}; }

AppError AppError::io(const std::exception& e) {
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return io(fe->code());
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
    case Kind::Internal:
    case Kind::Io:
    case Kind::Json:
    case Kind::Other: return 500;
  }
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

// Model file routes: list, read, save, delete, validate and upload the Raven files of a
// project's model folder, and repair a .rvp still written in the old single-line layout.
#include "api/routes/route_table.hpp"
#include "api/server/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/preflight/check_model.hpp"
#include "services/preflight/syntax.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/output_lists.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/repair.hpp"
#include "services/templates/apply.hpp"
#include "services/templates/catalogue.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace tolvane::api::routes {

namespace {

namespace fs = std::filesystem;

struct SaveFileBody {
  std::string content;
  std::optional<text::Encoding> encoding;  // none: the file keeps the encoding it has
  std::optional<std::string> version;      // the version the text was edited from
};

const body::Shape<SaveFileBody>& body_shape(std::type_identity<SaveFileBody>) {
  static const body::Shape<SaveFileBody> shape(
      "SaveFileBody", {body::member("content", &SaveFileBody::content),
                       {body::defaulted("encoding", body::optional(body::one_of({"utf-8", "windows-1252"}))),
                        [](SaveFileBody& b, const json::value& v) { b.encoding = text::encoding_named(v.as_string()); }},
                       body::member_or("version", &SaveFileBody::version)});
  return shape;
}

// The version an If-Match header names: its first entity tag without the quotes (and a
// weak tag's "W/"), or "*"; else the body's.
std::optional<std::string> expected_version(const Request& req, const std::optional<std::string>& from_body) {
  auto header = req.header("If-Match");
  if (!header) return from_body;
  std::string_view tag = text::trim(*header);
  tag = tag.substr(0, std::min(tag.find(','), tag.size()));
  tag = text::trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  if (tag.empty()) throw AppError::bad_request("If-Match names no version. Send the version the file was read at.");
  return std::string(tag);
}

Response with_etag(json::object file) {
  const std::string version(json::get_string(file, "version").value_or(""));
  Response r = Response::json(file);
  if (!version.empty()) r.headers.emplace_back("ETag", "\"" + version + "\"");
  return r;
}

json::object validation_answer(const std::string& filename, std::string_view content) {
  preflight::Report report;
  preflight::check_syntax(filename, content, report.errors);
  json::array warnings;
  for (auto& w : rvp_params::warning_texts(report.warnings)) warnings.emplace_back(w);
  if (text::trim(content).empty()) warnings.emplace_back("File is empty");
  json::object o;
  o["filename"] = filename;
  o["valid"] = report.errors.empty();
  o["warnings"] = std::move(warnings);
  o["errors"] = std::move(report.errors);
  return o;
}

// Bytes are stored as they came. The answer carries a Raven file's text as the editor reads
// it (bytes that are not UTF-8 read as Windows-1252), any other file's with U+FFFD in place
// of the bytes that are not UTF-8.
json::object store_upload(const project_store::ProjectStore& store, const std::string& id, const FormPart& part) {
  json::object written = store.write_model_file_bytes(id, part.filename.value_or("upload.bin"), part.bytes);
  if (text::istarts_with_ascii(json::get_string(written, "file_type").value_or(""), "rv")) {
    text::ModelText read = text::decode_model_bytes(std::string(part.bytes));
    written["content"] = std::move(read.text);
    written["encoding"] = text::encoding_name(read.encoding);
  } else if (!text::is_valid_utf8(part.bytes)) {
    written["content"] = text::lossy_utf8(part.bytes);
  }
  return written;
}

std::vector<FormPart> upload_parts(const Request& req) {
  try {
    return multipart_form(req);
  } catch (const MultipartError& e) {
    throw AppError::bad_request(e.what());
  }
}

json::object repair_project_rvp(const project_store::ProjectStore& store, const std::string& id) {
  auto gate = store.hold_for_model_write(id, "repairing the .rvp file");
  const model_reader::Model model = model_reader::read_project(store, id);
  const fs::path rvp = model_reader::usable_main(model, model_reader::Kind::Rvp, "No RVP file to repair.").path;
  return rvp_params::repair_visual_format(store.env(), rvp, store.backups_dir(id),
                                          rvp_params::rvp_template_text(templates::shared_model_files()));
}

Response list_model_templates(const AppState&, Request&) {
  return Response::json(templates::list_structure_templates());
}

Response list_model_files(const AppState& state, Request& req) {
  return Response::json(state.projects->list_model_files(req.param(0)));
}

Response get_model_file(const AppState& state, Request& req) {
  return with_etag(state.projects->read_model_file(req.param(0), req.param(1)));
}

Response save_model_file(const AppState& state, Request& req) {
  const auto body = read_body<SaveFileBody>(req);
  const auto expected = expected_version(req, body.version);
  return with_etag(state.projects->write_model_file(req.param(0), req.param(1), body.content, body.encoding,
                                                    expected ? std::optional<std::string_view>(*expected) : std::nullopt));
}

Response delete_model_file(const AppState& state, Request& req) {
  state.projects->delete_model_file(req.param(0), req.param(1));
  return Response::empty(204);
}

Response validate_model_file(const AppState& state, Request& req) {
  json::object file = state.projects->read_model_file(req.param(0), req.param(1));
  auto content = json::get_string(file, "content").value_or("");
  return Response::json(validation_answer(req.param(1), content));
}

Response upload_model_file(const AppState& state, Request& req) {
  const std::string& id = req.param(0);
  std::vector<FormPart> parts = upload_parts(req);
  if (parts.empty()) throw AppError::bad_request("No files found in upload");
  json::array files;
  for (const auto& part : parts) files.push_back(store_upload(*state.projects, id, part));
  json::object answer;
  answer["uploaded"] = static_cast<std::uint64_t>(files.size());
  answer["files"] = std::move(files);
  return Response::json(answer);
}

Response repair_rvp(const AppState& state, Request& req) {
  // Never overlaps the data-import writers and the pair-override update.
  std::lock_guard lock(*state.write_lock);
  return Response::json(repair_project_rvp(*state.projects, req.param(0)));
}

}  // namespace

void add_models_routes(Router& r) {
  r.get("/api/models/templates", list_model_templates);
  r.get("/api/models/{project_id}/files", list_model_files);
  // The lock wait happens on the blocking pool, not on a worker thread.
  r.post("/api/models/{project_id}/repair-rvp-visual-format", repair_rvp, Exec::Blocking);
  r.get("/api/models/{project_id}/files/{filename}", get_model_file);
  r.post("/api/models/{project_id}/files/{filename}", save_model_file);
  r.del("/api/models/{project_id}/files/{filename}", delete_model_file);
  r.post("/api/models/{project_id}/validate/{filename}", validate_model_file);
  r.post_multipart("/api/models/{project_id}/upload", upload_model_file, Exec::Inline);
}

}  // namespace tolvane::api::routes

// Model file routes: list, read, save, delete, validate and upload the Raven files of a
// project's model folder, and repair a .rvp still written in the old single-line layout.
#include "api/routes/route_table.hpp"
#include "api/extract.hpp"
#include "app_state.hpp"
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/body_shape.hpp"
#include "core/file_names.hpp"
#include "core/json.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/diagnostics/validation.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"
#include "services/reporting/run_state.hpp"
#include "services/rvp_params/output_lists.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/repair.hpp"
#include "services/templates/apply.hpp"
#include "services/templates/catalogue.hpp"

#include <fmt/format.h>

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

// The versions a write may replace: the If-Match header's tags, else the body's version.
project_store::ExpectedVersions expected_versions(const Request& req, const std::optional<std::string>& from_body) {
  if (auto tags = if_match_tags(req)) return tags;
  if (from_body) return std::vector<std::string>{*from_body};
  return std::nullopt;
}

// The editor saves a file of the model folder under the path it shows, never cut to its
// last part; a new file gets a name that Windows can open as well (a file already there
// keeps the name it has).
void check_editor_name(const project_store::ProjectStore& store, const std::string& id, const std::string& name) {
  const std::string path = project_store::model_file_path(name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(store.model_dir(id) / path, ec)))
    files::refuse_unportable_name(fs::path(path).filename().native());
}

Response with_etag(json::object file) {
  const std::string version(json::get_string(file, "version").value_or(""));
  Response r = Response::json(file);
  if (!version.empty()) r.headers.emplace_back("ETag", "\"" + version + "\"");
  return r;
}

// Bytes are stored as they came. The answer carries a Raven file's text as the editor reads
// it (bytes that are not UTF-8 read as Windows-1252), any other file's with U+FFFD in place
// of the bytes that are not UTF-8.
void show_upload_content(json::object& written, std::string_view bytes) {
  if (text::istarts_with_ascii(json::get_string(written, "file_type").value_or(""), "rv")) {
    text::ModelText read = text::decode_model_bytes(std::string(bytes));
    written["content"] = std::move(read.text);
    written["encoding"] = text::encoding_name(read.encoding);
  } else if (!text::is_valid_utf8(bytes)) {
    written["content"] = text::lossy_utf8(bytes);
  }
}

// An upload is saved under the last part of the name it came with, in the model folder
// itself: the answer says so wherever that is not the name sent.
void note_renamed_upload(json::object& written, const std::optional<std::string>& sent) {
  const std::string saved(json::get_string(written, "filename").value_or(""));
  if (!sent) written["note"] = fmt::format("A file sent without a name was saved as {} in the model folder.", saved);
  else if (*sent != saved)
    written["note"] = fmt::format("\u201c{}\u201d was saved as {} in the model folder.", text::lossy_utf8(*sent), saved);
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
  const model_reader::Model model = model_reader::read_project(*state.projects, req.param(0));
  return Response::json(state.projects->list_model_files(req.param(0), model_reader::names_in_model_folder(model)));
}

// Which files Raven reads, as the model reader finds them: the interface asks this rather
// than choosing among the folder's files.
Response model_reads(const AppState& state, Request& req) {
  return Response::json(model_reader::reads_json(model_reader::read_project(*state.projects, req.param(0))));
}

// Whether the last run's results are of the files the model reads as they are now.
Response model_run_state(const AppState& state, Request& req) {
  state.projects->load(req.param(0));
  return Response::json(reporting::read_run_state(*state.projects, state.execution.get(), req.param(0)).to_json());
}

struct ReadFileQuery {
  // The user opens a file that is a link out of the model folder.
  std::optional<bool> open_outside;
};

const body::Shape<ReadFileQuery>& body_shape(std::type_identity<ReadFileQuery>) {
  static const body::Shape<ReadFileQuery> shape("ReadFileQuery",
                                                {body::member_or("open_outside", &ReadFileQuery::open_outside)});
  return shape;
}

struct WriteFileQuery {
  // The user confirmed that a file that is a link out of the model folder becomes a copy in it.
  std::optional<bool> copy_into_folder;
};

const body::Shape<WriteFileQuery>& body_shape(std::type_identity<WriteFileQuery>) {
  static const body::Shape<WriteFileQuery> shape(
      "WriteFileQuery", {body::member_or("copy_into_folder", &WriteFileQuery::copy_into_folder)});
  return shape;
}

project_store::ProjectStore::LinkOut link_out_of_query(const Request& req) {
  return query_as<WriteFileQuery>(req).copy_into_folder.value_or(false)
             ? project_store::ProjectStore::LinkOut::CopyIntoFolder
             : project_store::ProjectStore::LinkOut::Refuse;
}

Response get_model_file(const AppState& state, Request& req) {
  const bool open_outside = query_as<ReadFileQuery>(req).open_outside.value_or(false);
  return with_etag(state.projects->read_model_file(req.param(0), req.param(1), open_outside));
}

Response save_model_file(const AppState& state, Request& req) {
  const auto body = read_body<SaveFileBody>(req);
  check_editor_name(*state.projects, req.param(0), req.param(1));
  return with_etag(state.projects->write_model_file(req.param(0), req.param(1), body.content, body.encoding,
                                                    expected_versions(req, body.version), link_out_of_query(req)));
}

Response delete_model_file(const AppState& state, Request& req) {
  state.projects->delete_model_file(req.param(0), req.param(1), if_match_tags(req));
  return Response::empty(204);
}

Response validate_model_file(const AppState& state, Request& req) {
  json::object file = state.projects->read_model_file(req.param(0), req.param(1));
  auto content = json::get_string(file, "content").value_or("");
  const std::string path(json::get_string(file, "filename").value_or(req.param(1)));
  return Response::json(diagnostics::validate_file(*state.projects, req.param(0), path, content));
}

Response upload_model_file(const AppState& state, Request& req) {
  const std::vector<FormPart> parts = upload_parts(req);
  if (parts.empty()) throw AppError::bad_request("No files found in upload");
  std::vector<project_store::ProjectStore::UploadedFile> uploaded;
  for (const auto& part : parts) uploaded.push_back({part.filename ? std::string_view(*part.filename) : std::string_view("upload.bin"), part.bytes});
  json::array files = state.projects->write_uploaded_files(req.param(0), uploaded, if_match_tags(req), link_out_of_query(req));
  for (std::size_t i = 0; i < files.size(); ++i) {
    show_upload_content(files[i].as_object(), parts[i].bytes);
    note_renamed_upload(files[i].as_object(), parts[i].filename);
  }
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
  r.get("/api/models/templates", list_model_templates, Exec::Inline);
  r.get("/api/models/{project_id}/files", list_model_files);
  r.get("/api/models/{project_id}/reads", model_reads, Exec::Blocking);
  r.get("/api/models/{project_id}/run-state", model_run_state, Exec::Blocking);
  // The lock wait happens on the blocking pool, not on a worker thread.
  r.post("/api/models/{project_id}/repair-rvp-visual-format", repair_rvp, Exec::Gated);
  r.get("/api/models/{project_id}/files/{filename}", get_model_file);
  r.post("/api/models/{project_id}/files/{filename}", save_model_file, Exec::Gated);
  r.del("/api/models/{project_id}/files/{filename}", delete_model_file, Exec::Gated);
  r.post("/api/models/{project_id}/validate/{filename}", validate_model_file);
  r.post_multipart("/api/models/{project_id}/upload", upload_model_file, Exec::Gated);
}

}  // namespace tolvane::api::routes

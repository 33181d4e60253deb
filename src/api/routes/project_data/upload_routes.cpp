// The upload routes: one-step import, table preview, source detection, normalisation
// preview and the preparation of Raven input from one uploaded file.
#include "api/routes/project_data/router.hpp"
#include "api/routes/project_data/upload.hpp"
#include "app_state.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/data_pipeline/continuity.hpp"
#include "services/data_pipeline/detect.hpp"
#include "services/data_pipeline/normalize.hpp"
#include "services/data_pipeline/prepare.hpp"
#include "services/data_quality/stored_files.hpp"
#include "services/project_store/project_store.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/upload.hpp"

#include <memory>
#include <mutex>

namespace tolvane::api::routes::project_data {

namespace {

// The preview shows this many rows of the table; "row_count" still counts all.
constexpr std::size_t kSampleRows = 50;

// The reference points into the request, so it must not outlive it.
const std::string& project_id(const Request& req) { return req.param(0); }

// The project is checked before the form is read: a request for a missing project costs
// no multipart parsing.
Upload checked_upload(const AppState& state, const Request& req) {
  state.projects->load(project_id(req));
  return Upload::read(req);
}

// Writes an explicit null for a missing text, so the key is present in the answer either way.
json::value optional_text(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

json::array text_array(const std::vector<std::string>& texts) { return json::array(texts.begin(), texts.end()); }

json::object table_preview(const tabular::ParsedFile& parsed) {
  const tabular::Table& table = parsed.table;
  auto timestamp_col = tabular::suggest_timestamp_col(table.headers);
  // Depends on the line above: the suggested timestamp column is an input to the choice of the
  // value column.
  auto value_col = tabular::suggest_value_col(table, timestamp_col);
  json::object o;
  o["columns"] = text_array(table.headers);
  o["sample_rows"] = table.sample_rows(kSampleRows);
  o["row_count"] = static_cast<std::uint64_t>(table.row_count());
  o["detected_encoding"] = parsed.detected_encoding;
  o["detected_delimiter"] = optional_text(parsed.detected_delimiter);
  o["sheet_names"] = parsed.sheet_names ? json::value(text_array(*parsed.sheet_names)) : json::value(nullptr);
  o["active_sheet"] = optional_text(parsed.active_sheet);
  o["suggested_timestamp_col"] = optional_text(timestamp_col);
  o["suggested_value_col"] = optional_text(value_col);
  o["warnings"] = text_array(parsed.warnings);
  return o;
}

// Reads the form and its options first, then hands the service the file together with a callback
// that takes the locks. The service decides when to call it, and the locks last as long as the
// pointer it gets back.
Response import_file(const AppState& state, Request& req) {
  Upload upload = checked_upload(state, req);
  auto options = upload.import_options();
  // The upload is parsed holding nothing; only its writes wait for the other writers.
  const auto hold = [&]() -> std::shared_ptr<void> {
    // Members are built in the order declared and destroyed in reverse, so the mutex is taken
    // before the project hold and released after it. If hold_project throws, the mutex already
    // taken is released. Swapping the two members would reverse the order the other writers use.
    struct Held {
      Held(std::mutex& writers, const project_store::ProjectStore& store, const std::string& id)
          : writers_lock(writers), gate(store.hold_project(id)) {}
      std::lock_guard<std::mutex> writers_lock;
      project_store::ProjectLock gate;
    };
    // A lock_guard can be neither copied nor moved, so Held is built in place on the heap.
    // shared_ptr<void> hides the type but still runs its destructor. A std::mutex must be unlocked
    // by the thread that locked it, so the last copy has to be dropped on the thread that called
    // hold.
    return std::make_shared<Held>(*state.write_lock, *state.projects, project_id(req));
  };
  // timefmt::now is passed as a function, not as a time already read. hold captures this handler's
  // locals by reference, so it must not be called after the handler returns.
  return Response::json(data_quality::import_file(*state.projects, project_id(req), upload.file_name, upload.bytes,
                                                  options, timefmt::now, hold));
}

Response parse_preview(const AppState& state, Request& req) {
  Upload upload = checked_upload(state, req);
  auto options = upload.read_options();
  return Response::json(table_preview(tabular::read_upload(upload.bytes, upload.file_name, options)));
}

Response detect_source(const AppState& state, Request& req) {
  Upload upload = checked_upload(state, req);
  auto options = upload.read_options();
  json::object o;
  o["project_id"] = project_id(req);
  o["profile"] = data_pipeline::detect_profile(upload.bytes, upload.file_name, options);
  return Response::json(o);
}

Response normalize_preview(const AppState& state, Request& req) {
  Upload upload = checked_upload(state, req);
  auto options = upload.import_options();
  // The request's body becomes the table's text: a large upload is not copied.
  const auto begin = static_cast<std::size_t>(upload.bytes.data() - req.body.data());
  // begin had to be computed before the body is moved away. For a file of 1000 bytes that starts
  // 300 bytes into the body, the call gets 300 and 1000. Afterwards upload.bytes must not be read,
  // as the text it viewed now belongs to the callee. Only the body is moved, so project_id(req)
  // still works below.
  data_pipeline::Normalized normalized =
      data_pipeline::normalize(std::move(req.body), begin, upload.bytes.size(), upload.file_name, options);
  json::object o;
  o["project_id"] = project_id(req);
  // Only the profile is moved out; the dataset is still needed by the three entries that follow.
  o["profile"] = std::move(normalized.profile);
  o["dataset"] = normalized.dataset.to_json();
  o["continuity"] = data_pipeline::continuity(normalized.dataset);
  // What writing it would change in the model, shown before anything is written.
  o["write_plan"] = data_pipeline::write_plan(*state.projects, project_id(req), normalized.dataset, options.gauge);
  return Response::json(o);
}

// Parses every field before normalising the file, and normalises before locking, so a bad field or
// an unreadable table fails without making other writers wait.
Response prepare_raven_input(const AppState& state, Request& req) {
  Upload upload = checked_upload(state, req);
  data_pipeline::PrepareRequest request;
  request.infill_methods = upload.json("infill_methods_json");
  // With these fields absent, the request means subbasin 1, infill applied and replace_shorter
  // off.
  request.subbasin_id = upload.parse<std::int64_t>("subbasin_id", 1);
  request.apply_infill = upload.parse<bool>("apply_infill", true);
  request.replace_shorter = upload.parse<bool>("replace_shorter", false);
  auto options = upload.import_options();
  request.gauge = options.gauge;
  request.dataset = data_pipeline::normalize(upload.bytes, upload.file_name, options).dataset;
  // The body is not moved here, unlike in normalize_preview, so this view of the file stays valid
  // through the service call.
  request.upload = upload.bytes;
  // Only the writing is serialised; reading and normalising ran beside other writers.
  std::lock_guard lock(*state.write_lock);
  // Taken after the mutex, the same order as in import_file.
  auto gate = state.projects->hold_while_idle(project_id(req), "writing imported data into the model");
  json::object result = data_pipeline::prepare_raven_input(*state.projects, project_id(req), std::move(request));
  result["project_id"] = project_id(req);
  return Response::json(result);
}

}  // namespace

// Registers every upload route from one table, so a route added there gets both the multipart
// handler and the raised limit of 20,971,520 + 65,536 = 21,037,056 bytes.
void add_upload_routes(Router& r) {
  const std::pair<std::string_view, Handler> routes[] = {
      {"/import", import_file},
      {"/parse-preview", parse_preview},
      {"/detect-source", detect_source},
      {"/normalize-preview", normalize_preview},
      {"/prepare-raven-input", prepare_raven_input},
  };
  for (const auto& [relative, handler] : routes) {
    r.post_multipart(path(relative), handler, Exec::Blocking);
    // The limit is set by path, so this text must equal the one registered on the line above.
    r.body_limit(path(relative), kUploadBodyLimit);
  }
}

}  // namespace tolvane::api::routes::project_data

/*
 * Builds the table of state files that the crash driver overwrites while it kills the writing
 * process. Each factory returns one StateWriter whose functions pass each other nothing but the
 * root path: prepare sets up the folder, open hands back a closure that writes version 0 or 1,
 * target names the file, and read_back opens the store again and turns what it finds into text.
 * The closures outlive the call that made them, so they own what they need, by value or by shared
 * pointer. A version must come out as the same bytes on every write, because the driver compares a
 * child's file with a baseline taken in its own process.
 */
#include "crash/state_writers.hpp"

#include "core/file_env.hpp"
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/session_store.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "services/execution/history.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/settings/document.hpp"
#include "services/settings/settings_store.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tolvane::crash {

namespace fs = std::filesystem;

namespace {

// The two versions differ in size, so that a write cut short cannot pass for either.
std::string note(int version) { return version == 0 ? std::string("old") : std::string(3000, 'n'); }

// Stands in for the clock wherever a record carries a time. With a real clock reading, a child's
// file would match neither baseline version, and the driver would report it as torn.
const timefmt::TimePoint kFixedTime = *timefmt::parse("2025-03-01T08:15:30Z");

// The one project of a prepared store.
std::string only_project(const project_store::ProjectStore& store) {
  // The id is not set by this code when the project is created, so every process finds it again by
  // listing the store. The check for exactly one also keeps front() off an empty list.
  auto projects = store.list();
  if (projects.size() != 1) throw std::runtime_error("the prepared store should hold one project");
  return projects.front().id;
}

// The store object ends with this function, so each later open starts from what is on disk and not
// from anything remembered here.
void create_project(const fs::path& root) {
  project_store::ProjectStore store(root);
  project_store::ProjectCreate request;
  request.name = "Crash test";
  store.create(request);
}

// --- The settings document ---------------------------------------------------------------

json::object settings_version(int version) {
  // The two documents differ in the note alone: 3 letters against 3000, so the files differ by
  // 2997 bytes.
  auto document = settings::default_settings();
  document["preferences"].as_object()["crash_note"] = note(version);
  return document;
}

StateWriter settings_writer() {
  return {
      "settings",
      [](const fs::path&) {},
      [](const fs::path& root) -> WriteVersion {
        auto file = root / "settings.json";
        // Two stores on the same file, each built with its own version, so a write picks a store
        // and persists it instead of editing a document in between. Piecewise construction builds
        // both in place from their arguments; the tuples hold references to the temporary
        // documents, which live just until this statement ends.
        auto stores = std::make_shared<std::pair<settings::SettingsStore, settings::SettingsStore>>(
            std::piecewise_construct, std::forward_as_tuple(file, settings_version(0)),
            std::forward_as_tuple(file, settings_version(1)));
        return [stores](int version) { (version == 0 ? stores->first : stores->second).persist(); };
      },
      [](const fs::path& root) { return root / "settings.json"; },
      [](const fs::path& root) {
        // The loader gets the folder, not the file. The driver clears RAVEN_SETTINGS_FILE
        // beforehand so that this path and the target name the same file. Should the loader fall
        // back to defaults, the text would lack crash_note and differ from both versions.
        auto store = settings::SettingsStore::load_or_default(root);
        return json::write_compact(store->export_document());
      },
  };
}

// --- The project record ------------------------------------------------------------------

StateWriter project_record_writer() {
  return {
      "project-record",
      create_project,
      [](const fs::path& root) -> WriteVersion {
        auto store = std::make_shared<project_store::ProjectStore>(root);
        // Loaded once and then saved again and again with another description. The closure is not
        // mutable, so it changes the project through the pointer, and copies of the closure share
        // that one project.
        auto project = std::make_shared<project_store::Project>(store->load(only_project(*store)));
        return [store, project](int version) {
          project->description = note(version);
          store->save(*project);
        };
      },
      [](const fs::path& root) {
        project_store::ProjectStore store(root);
        // The record lives in the project's state folder.
        return store.state_dir(only_project(store)) / "metadata.json";
      },
      [](const fs::path& root) {
        project_store::ProjectStore store(root);
        return json::write_compact(project_store::to_json(store.load(only_project(store))));
      },
  };
}

// --- The run history ---------------------------------------------------------------------

execution::ExecutionRecord run_version(const std::string& project_id, int version) {
  execution::ExecutionRecord record;
  // Both versions describe the same run. An id that changed from write to write would put bytes in
  // the history that no baseline holds.
  record.execution_id = "crash-run";
  record.project_id = project_id;
  record.status = execution::ExecutionStatus::Completed;
  record.created_at = kFixedTime;
  record.completed_at = kFixedTime;
  record.progress = 100.0;
  record.message = note(version);
  return record;
}

StateWriter run_history_writer() {
  return {
      "run-history",
      create_project,
      [](const fs::path& root) -> WriteVersion {
        project_store::ProjectStore store(root);
        const auto id = only_project(store);
        const auto state = store.state_dir(id);
        // store_record works on the state folder, so the closure keeps just that path and the id,
        // and the project store above may go.
        return [state, id](int version) { execution::store_record(files::env(), state, run_version(id, version)); };
      },
      [](const fs::path& root) {
        project_store::ProjectStore store(root);
        return store.state_dir(only_project(store)) / std::string(execution::kHistoryFile);
      },
      [](const fs::path& root) {
        project_store::ProjectStore store(root);
        // The records are parsed and then serialized again, so the comparison covers what the
        // reader understood, not the raw file.
        auto records = execution::read_history(store.state_dir(only_project(store)));
        return execution::serialize_records(records);
      },
  };
}

// --- A calibration session ---------------------------------------------------------------

calibration::CalibrationSession session_version(const std::string& project_id, int version) {
  calibration::CalibrationSession session;
  session.calibration_id = "crash-calibration";
  session.project_id = project_id;
  session.status = "completed";
  session.algorithm = "DDS";
  session.objective_function = "KGE";
  session.engine = "builtin";
  session.max_iterations = 50;
  session.created_at = kFixedTime;
  session.updated_at = kFixedTime;
  session.parameters.push_back({"RAINSNOW_TEMP", -1.0, 1.0, 0.0, std::nullopt});
  // Here the length of the history, not a note, sets the sizes apart: 1 entry against 40. The last
  // entry of version 1 has objective 0.5 + 40 / 1000.0 = 0.54 and parameter value 0.4.
  const std::uint32_t evaluations = version == 0 ? 1 : 40;
  for (std::uint32_t i = 1; i <= evaluations; ++i) {
    calibration::HistoryEntry entry;
    entry.iteration = i;
    entry.objective_value = 0.5 + i / 1000.0;
    entry.parameters["RAINSNOW_TEMP"] = 0.01 * i;
    entry.at = kFixedTime;
    session.history.push_back(std::move(entry));
  }
  // Kept equal to the iteration of the last history entry, so that the session agrees with itself.
  session.current_iteration = evaluations;
  return session;
}

StateWriter calibration_session_writer() {
  return {
      "calibration-session",
      create_project,
      [](const fs::path& root) -> WriteVersion {
        auto store = std::make_shared<project_store::ProjectStore>(root);
        const auto id = only_project(*store);
        return [store, id](int version) {
          // The store drops its failures; the driver sees them as a file that never changed.
          calibration::persist(*store, session_version(id, version));
        };
      },
      [](const fs::path& root) {
        project_store::ProjectStore store(root);
        return calibration::session_file(calibration::sessions_dir(store, only_project(store)), "crash-calibration");
      },
      [](const fs::path& root) {
        // As the calibration view lists and opens it after a start.
        project_store::ProjectStore store(root);
        // A new hub for each read, so no session held by an earlier one can stand in for the file.
        // The listing and the loaded session are joined, and a difference in either shows.
        calibration::CalibrationHub hub;
        auto listing = hub.list_for_project(store, only_project(store));
        auto session = hub.load(store, "crash-calibration");
        return json::write_compact(listing) + "\n" + calibration::session_text(session);
      },
  };
}

// --- An .rvp save ------------------------------------------------------------------------

std::string rvp_version(int version) {
  std::string text = "# Parameters of the crash test\n:GlobalParameter RAINSNOW_TEMP 0.5\n";
  if (version == 1) {
    // Version 1 is version 0 plus a closed list of 120 rows, SOIL_0 to SOIL_119. The end command
    // goes in after the loop, so the text stays a complete document.
    text += ":SoilParameterList\n  :Parameters, POROSITY, FIELD_CAPACITY\n  :Units, none, none\n";
    for (int i = 0; i < 120; ++i) text += "  SOIL_" + std::to_string(i) + ", 0.45, 0.30\n";
    text += ":EndSoilParameterList\n";
  }
  return text;
}

StateWriter rvp_writer() {
  return {
      "rvp-save",
      [](const fs::path& root) { fs::create_directories(root / "model"); },
      [](const fs::path& root) -> WriteVersion {
        auto file = root / "model" / "model.rvp";
        // Each write parses the whole text afresh under the target path and saves it, so nothing
        // carries over from the version before.
        return [file](int version) { rvp_params::RvpDocument::parse(file, rvp_version(version)).save(files::env()); };
      },
      [](const fs::path& root) { return root / "model" / "model.rvp"; },
      [](const fs::path& root) {
        const fs::path found = root / "model" / "model.rvp";
        if (!fs::is_regular_file(found)) throw std::runtime_error("no model.rvp in the model folder");
        return found.filename().string() + "\n" + rvp_params::RvpDocument::load(found).text();
      },
  };
}

// --- The provenance record of a stored series --------------------------------------------

StateWriter provenance_writer() {
  // Captured by copy in the functions below, since this local is gone once the factory returns
  // while the table lives on.
  auto csv = [](const fs::path& root) {
    project_store::ProjectStore store(root);
    return store.workspace(only_project(store)) / "data" / "flow.csv";
  };
  return {
      "provenance",
      [csv](const fs::path& root) {
        create_project(root);
        auto file = csv(root);
        fs::create_directories(file.parent_path());
        // The series the record describes: one data row under the header, in line with
        // record_count = 1 below.
        files::atomic_write(file, "date,value\n2025-01-01,1.0\n");
      },
      [csv](const fs::path& root) -> WriteVersion {
        auto file = csv(root);
        return [file](int version) {
          json::object extra{{"note", note(version)}};
          data_pipeline::ProvenanceFields fields;
          fields.file = "data/flow.csv";
          fields.semantic_type = "flow";
          fields.record_count = 1;
          fields.source = "crash test";
          // The fields hold a pointer, not a copy, so `extra` must stay alive until
          // write_provenance returns.
          fields.extra = &extra;
          data_pipeline::write_provenance(files::env(), file, fields, [] { return kFixedTime; });
        };
      },
      [csv](const fs::path& root) { return data_pipeline::provenance_path(csv(root)); },
      [](const fs::path& root) {
        project_store::ProjectStore store(root);
        return json::write_compact(data_pipeline::provenance(store, only_project(store)));
      },
  };
}

// --- The pipeline manifest ---------------------------------------------------------------

StateWriter manifest_writer() {
  auto file = [](const fs::path& root) { return data_pipeline::manifest_path(root / "data", "flow"); };
  return {
      "pipeline-manifest",
      [](const fs::path& root) { fs::create_directories(root / "data"); },
      [file](const fs::path& root) -> WriteVersion {
        auto path = file(root);
        return [path](int version) {
          data_pipeline::write_manifest(files::env(), path, json::object{{"stem", "flow"}, {"note", note(version)}});
        };
      },
      file,
      [file](const fs::path& root) {
        auto text = data_pipeline::read_manifest(file(root));
        // Parsed and written out again rather than returned as it is, so the text must be valid
        // JSON to give a result.
        return json::write_compact(json::parse(text));
      },
  };
}

// --- The editor's save of a model file --------------------------------------------------

StateWriter model_file_save_writer() {
  auto file = [](const fs::path& root) {
    project_store::ProjectStore store(root);
    return store.model_dir(only_project(store)) / "model.rvt";
  };
  return {
      "model-file-save",
      create_project,
      [](const fs::path& root) -> WriteVersion {
        auto store = std::make_shared<project_store::ProjectStore>(root);
        const auto id = only_project(*store);
        return [store, id](int version) {
          // The note sits on a comment line inside the gauge block, so the file grows by 2997
          // bytes while its commands stay the same.
          store->write_model_file(id, "model.rvt", ":Gauge crash\n# " + note(version) + "\n:EndGauge\n");
        };
      },
      file,
      [](const fs::path& root) {
        // As the editor opens it after a start.
        project_store::ProjectStore store(root);
        return json::write_compact(store.read_model_file(only_project(store), "model.rvt").at("content"));
      },
  };
}

// --- A writer that replaces the file in place ----------------------------------------------

// Not one of the program's: the driver must catch the torn files this one leaves, or it
// would pass any writer.
StateWriter in_place_control() {
  auto file = [](const fs::path& root) { return root / "in-place.txt"; };
  return {
      "control-in-place",
      [](const fs::path&) {},
      [file](const fs::path& root) -> WriteVersion {
        auto path = file(root);
        return [path](int version) {
          // Opening with trunc empties the file at once, and the text may wait in the stream's
          // buffer until `out` is destroyed. A kill in between leaves an empty file, which is
          // neither version.
          std::ofstream out(path, std::ios::binary | std::ios::trunc);
          out << note(version);
        };
      },
      file,
      [file](const fs::path& root) { return files::read_file(file(root)); },
  };
}

}  // namespace

const std::vector<StateWriter>& state_writers() {
  // Built on the first call and not changed afterwards, so pointers into it stay valid until the
  // process ends.
  static const std::vector<StateWriter> writers{
      settings_writer(), project_record_writer(), run_history_writer(), calibration_session_writer(),
      rvp_writer(),      provenance_writer(),     manifest_writer(),            model_file_save_writer(),
      in_place_control(),
  };
  return writers;
}

// A closure cannot cross into another process, so the driver passes the name on the command line
// and the child looks it up in its own table. The match is exact; an unknown name gives null,
// which the caller has to check.
const StateWriter* find_writer(std::string_view name) {
  for (const auto& w : state_writers())
    if (w.name == name) return &w;
  return nullptr;
}

}  // namespace tolvane::crash

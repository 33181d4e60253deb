/*
 * Checks the JSON document that payload builds for a project: what the model can provide, which
 * output options are available or switched on, and which result views that covers. The fixture
 * creates a real project in a temporary store; a test then writes model.rvi or workspace files,
 * calls payload and compares parts of the result as compact JSON. Those comparisons also fix the
 * order of keys and entries. Observation detection is tested apart from the store, on model
 * folders read directly.
 */
#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "services/output_options/output_options.hpp"
#include "services/project_store/project_store.hpp"
#include "support/json_fields.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace tolvane::output_options {
namespace {

namespace fs = std::filesystem;

using tolvane::testing::keys_of;

// Returns a reference into the document, so the document has to outlive it and must not be a
// temporary. An unknown id throws with its name, which is easier to trace than a failed lookup
// further on.
const json::object& option(const json::object& doc, std::string_view id) {
  for (const auto& o : doc.at("options").as_array())
    if (o.at("id").as_string() == id) return o.as_object();
  throw std::runtime_error("no option " + std::string(id));
}

class OutputDocument : public ::testing::Test {
 protected:
  // The order of these members matters: the store lives in the temporary folder, the project is
  // created in the store, and the model path needs the project's id.
  testing::TempDir tmp_;
  project_store::ProjectStore store_{tmp_.path() / "store"};
  project_store::Project project_ = [this] {
    project_store::ProjectCreate c;
    c.name = "Basin";
    return store_.create(c);
  }();
  fs::path model_ = store_.model_dir(project_.id);

  // Replaces the whole model.rvi on each call and builds a new document, so one test can try
  // several texts in turn.
  json::object with_rvi(std::string_view text) {
    files::atomic_write(model_ / "model.rvi", text);
    return payload(store_, project_.id);
  }
};

TEST_F(OutputDocument, DescribesAModelWithoutAnRvi) {
  // The name is still reported in the document although there is no such file. Everything derived
  // from the content then falls back to empty lists and false, without an error.
  store_.set_primary_rvi(project_.id, "model.rvi");  // named but missing
  json::object doc = payload(store_, project_.id);
  // The keys are compared as an ordered list, so adding, dropping or moving one fails here.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"project_id", "rvi_filename", "capabilities", "options", "groups",
                                                    "presets", "coverage", "enabled_option_ids"}));
  EXPECT_EQ(doc.at("project_id").as_string(), project_.id);
  EXPECT_EQ(doc.at("rvi_filename").as_string(), "model.rvi");
  EXPECT_EQ(json::write_compact(doc.at("capabilities")),
            R"({"processes":[],"storages":[],"forcing_columns":[],"has_observations":false,"has_forcing_input_csv":false})");
  // These three are on without any line in a model file, and their entries carry a null reason.
  EXPECT_EQ(json::write_compact(doc.at("enabled_option_ids")),
            R"(["standard_diagnostics","standard_hydrographs","standard_watershed_storage"])");
  EXPECT_EQ(keys_of(option(doc, "custom_snow")),
            (std::vector<std::string>{"id", "kind", "label", "description", "category", "available", "enabled",
                                      "unavailable_reason", "enables_results"}));
  // The reason names each process that would do, joined with "or". Options tied to a storage
  // compartment name the compartment instead.
  EXPECT_EQ(option(doc, "custom_snow").at("unavailable_reason").as_string(),
            "Requires a SnowBalance or Snow process in the RVI");
  EXPECT_EQ(option(doc, "custom_soil0").at("unavailable_reason").as_string(),
            "Requires storage compartment SOIL[0] in the model chain");
  EXPECT_EQ(option(doc, "custom_pet").at("unavailable_reason").as_string(),
            "Requires an Evaporation or PET process in the RVI");
  EXPECT_EQ(option(doc, "custom_melt").at("unavailable_reason").as_string(),
            "Requires a SnowBalance or PotentialMelt or Snow process in the RVI");
  EXPECT_EQ(option(doc, "flag_write_forcing_functions").at("unavailable_reason").as_string(),
            "Requires precipitation forcing or a Precipitation process");
  // This flag asks nothing of the model, so it is available even here.
  EXPECT_TRUE(option(doc, "flag_write_netcdf").at("available").as_bool());
  EXPECT_TRUE(option(doc, "standard_hydrographs").at("enabled").as_bool());
  EXPECT_TRUE(option(doc, "standard_hydrographs").at("unavailable_reason").is_null());
  EXPECT_EQ(json::write_compact(doc.at("coverage")),
            R"({"hydrograph":"ready","snowpack":"missing_config","watershedForcings":"missing_config",)"
            R"("explore":"needs_run","waterBalance":"ready"})");
  EXPECT_EQ(json::write_compact(doc.at("groups")),
            R"({"standard":["standard_hydrographs","standard_watershed_storage","standard_diagnostics"],)"
            R"("flags":["flag_write_forcing_functions","flag_write_netcdf"],)"
            R"("storage":["custom_snow","custom_soil0","custom_soil1"],"forcing":["custom_precip"],)"
            R"("flux":["custom_pet","custom_melt"]})");
  EXPECT_EQ(doc.at("presets").as_array().size(), 3u);
}

TEST_F(OutputDocument, ReadsProcessesAndStoragesFromTheBlock) {
  // Each line tests one rule. The SnowBalance before the block and the Baseflow after it don't
  // count, so SURFACE_WATER is missing from the storages. The repeated Precipitation stays in the
  // process list, while storages are sorted and listed once. RAVEN_DEFAULT names a method and must
  // not appear as a storage.
  json::object doc = with_rvi(
      ":SnowBalance OUTSIDE X Y\n"
      ":HydrologicProcesses\n"
      "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE\n"
      "  # a comment\n"
      "\n"
      "  :SnowBalance     SNOBAL_SIMPLE_MELT SNOW            PONDED_WATER\n"
      "  :Percolation     PERC_LINEAR       SOIL[0]         SOIL[1]\n"
      "  :Flush           RAVEN_DEFAULT\n"
      "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE\n"
      ":EndHydrologicProcesses\n"
      "  :Baseflow        BASE_LINEAR       SOIL[1]         SURFACE_WATER\n"
      ":CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED\n");
  EXPECT_EQ(json::write_compact(doc.at("capabilities")),
            R"({"processes":["Precipitation","SnowBalance","Percolation","Flush","Precipitation"],)"
            R"("storages":["ATMOS_PRECIP","MULTIPLE","PONDED_WATER","SNOW","SOIL[0]","SOIL[1]"],)"
            R"("forcing_columns":[],"has_observations":false,"has_forcing_input_csv":true})");
  // custom_snow is available through the SnowBalance process, custom_soil1 through SOIL[1], which
  // is named only as the target of the Percolation.
  EXPECT_TRUE(option(doc, "custom_snow").at("available").as_bool());
  EXPECT_TRUE(option(doc, "custom_soil1").at("available").as_bool());
  // Switched on although the model has no PET process.
  EXPECT_TRUE(option(doc, "custom_pet").at("enabled").as_bool());
  // Enabled and available are independent: the :CustomOutput line switches the option on, but its
  // requirement is still unmet.
  EXPECT_FALSE(option(doc, "custom_pet").at("available").as_bool());
  EXPECT_EQ(json::write_compact(doc.at("coverage")),
            R"({"hydrograph":"ready","snowpack":"ready","watershedForcings":"ready",)"
            R"("explore":"ready","waterBalance":"ready"})");
}

TEST_F(OutputDocument, FollowsAliasesAndTheModelsPetMethod) {
  // CapillaryRise names FAST_RESERVOIR, which the alias turns into SOIL[1], so custom_soil1
  // becomes available although no process line mentions that compartment.
  json::object doc = with_rvi(
      ":Evaporation   PET_HARGREAVES_1985\n"
      ":Alias       FAST_RESERVOIR SOIL[1]\n"
      ":Alias       UNUSED SOIL[0]\n"
      ":HydrologicProcesses\n"
      "  :CapillaryRise     CRISE_HBV          FAST_RESERVOIR   SOIL[2]\n"
      ":EndHydrologicProcesses\n");
  EXPECT_TRUE(option(doc, "custom_soil1").at("available").as_bool());
  // An alias that no process uses brings in nothing.
  EXPECT_FALSE(option(doc, "custom_soil0").at("available").as_bool());
  // The :Evaporation line stands outside the process block. It satisfies the PET requirement but
  // adds nothing to the process list checked next.
  EXPECT_TRUE(option(doc, "custom_pet").at("available").as_bool());
  EXPECT_EQ(json::write_compact(doc.at("capabilities").at("processes")), R"(["CapillaryRise"])");
}

TEST_F(OutputDocument, BlockBoundsAreWholeLines) {
  struct Row {
    std::string rvi;
    std::string processes;
  };
  // A block without an end runs to the end of the file, while an end line ahead of the header
  // leaves the list empty. An extra word after the header makes it a different line, so no block
  // opens. Indentation, trailing blanks and Windows line ends do no harm.
  for (const Row& row : std::vector<Row>{
           {":HydrologicProcesses\n  :SnowBalance A SNOW PONDED_WATER\n", R"(["SnowBalance"])"},
           {":EndHydrologicProcesses\n:HydrologicProcesses\n  :SnowBalance A SNOW PONDED_WATER\n", "[]"},
           // Raven reads a comment after the header as a comment (checked with Raven 4.12: the same run).
           {":HydrologicProcesses # start\n  :SnowBalance A SNOW PONDED_WATER\n", R"(["SnowBalance"])"},
           {":HydrologicProcesses start\n  :SnowBalance A SNOW PONDED_WATER\n", "[]"},
           {"  :HydrologicProcesses  \r\n  :Infiltration INF_HBV\r\n:EndHydrologicProcesses\r\n", R"(["Infiltration"])"},
       }) {
    json::object doc = with_rvi(row.rvi);
    EXPECT_EQ(json::write_compact(doc.at("capabilities").at("processes")), row.processes) << row.rvi;
  }
}

TEST_F(OutputDocument, FindsForcingTablesInTheWorkspace) {
  fs::path workspace = store_.workspace(project_.id);
  // A CSV file alone is not enough: this one must not be taken for a forcing table.
  files::atomic_write(workspace / "data" / "notes.csv", "x\n");
  json::object doc = with_rvi(":HydrologicProcesses\n:EndHydrologicProcesses\n");
  EXPECT_FALSE(doc.at("capabilities").at("has_forcing_input_csv").as_bool());

  files::atomic_write(workspace / "input" / "Daily_TEMP.CSV", "x\n");
  // The model file is unchanged since the last call, so the new answer shows that the workspace is
  // searched again for each document. The mixed-case name with an upper-case extension must still
  // be found.
  doc = payload(store_, project_.id);
  EXPECT_TRUE(doc.at("capabilities").at("has_forcing_input_csv").as_bool());
  EXPECT_TRUE(option(doc, "flag_write_forcing_functions").at("available").as_bool());
  // A forcing table meets the requirement of the forcing flag but not that of custom_precip, which
  // needs the process itself.
  EXPECT_EQ(option(doc, "custom_precip").at("unavailable_reason").as_string(),
            "Requires a Precipitation process in the RVI");
  EXPECT_EQ(doc.at("coverage").at("watershedForcings").as_string(), "ready");
}

// Only an :ObservationData block of a file the model reads counts, spelled as Raven reads it.
TEST(Observations, NeedAnObservationBlockInAFileTheModelReads) {
  // named says whether model.rvt redirects to the file, and found is the expected answer. The
  // first two rows differ only in named, which shows that a file merely lying in the folder is
  // ignored.
  struct Row {
    std::string name;
    std::string content;
    bool named;
    bool found;
  };
  // The lower-case keyword is not accepted, and neither the word hydrograph in a comment nor a
  // :MultiData block counts. The last row has a byte that isn't valid UTF-8 ahead of the block and
  // must still be read. Its literal is split because a hex escape would otherwise take in the b
  // that follows.
  for (const Row& row : std::vector<Row>{{"obs.rvt", ":ObservationData HYDROGRAPH 1 m3/s\n", true, true},
                                         {"obs.rvt", ":ObservationData HYDROGRAPH 1 m3/s\n", false, false},
                                         {"OBS.RVT", ":observationdata HYDROGRAPH 1\n", true, false},
                                         {"flows.rvt", "# Hydrograph of the basin\n", true, false},
                                         {"forcing.rvt", ":MultiData\n", true, false},
                                         {"obs.rvt", "# d\xE9" "bit\n:ObservationData HYDROGRAPH 1\n", true, true}}) {
    // A new folder for each row keeps a file from an earlier row from influencing the next.
    testing::TempDir dir;
    files::atomic_write(dir.path() / "model.rvi", "");
    files::atomic_write(dir.path() / "model.rvt", row.named ? ":RedirectToFile " + row.name + "\n" : "");
    files::atomic_write(dir.path() / row.name, row.content);
    EXPECT_EQ(has_observations(model_reader::read(dir.path(), "model.rvi")), row.found) << row.name << ": " << row.content;
  }
  // A model folder that doesn't exist counts as having no observations and must not throw.
  EXPECT_FALSE(has_observations(model_reader::read("/nonexistent/model", "model.rvi")));
}

// payload adds no wording of its own for an unknown project: the 404 status and the text reach the
// caller as an AppError.
TEST_F(OutputDocument, UnknownProjectIsTheStoresError) {
  try {
    payload(store_, "no-such-project");
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.text(), "Project not found");
  }
}

}  // namespace
}  // namespace tolvane::output_options

// Preparing Raven input from imported datasets, checked on the files of real project folders.
#include "services/data_pipeline/prepare.hpp"

#include "core/atomic_write.hpp"
#include "import_samples.hpp"
#include "services/data_pipeline/normalize.hpp"
#include "services/data_pipeline/provenance.hpp"
#include "support/project_fixture.hpp"
#include "support/sample_exports.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace tolvane;
using namespace tolvane::data_pipeline;
using tolvane::files::read_file;
using tolvane::testing::app_failure;
namespace fs = std::filesystem;

namespace {

// Every file under a folder, relative to it; a folder that is not there has none.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  // The error code makes a missing folder answer false here instead of throwing, so callers can
  // list folders that no import has created yet.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// Throws when the file is missing, is not JSON or holds something other than an object, which
// fails the calling test at that point.
json::object parsed(const fs::path& p) { return json::parse(read_file(p)).as_object(); }

// Builds points in March 2021, by default on consecutive days from the 1st. With days given,
// values[i] falls on days[i], so days must be at least as long as values. An absent day and an
// empty value are different gaps: {1, 2, 3} on days {1, 2, 4} has no row at all for March 3, while
// std::nullopt keeps the row and leaves it blank.
std::vector<Point> daily(std::vector<std::optional<double>> values, std::vector<unsigned> days = {}) {
  std::vector<Point> out;
  for (std::size_t i = 0; i < values.size(); ++i)
    out.push_back({at(2021, 3, days.empty() ? 1 + static_cast<unsigned>(i) : days[i]), values[i]});
  return out;
}

// The tests share one shape: write model files, import a dataset, then compare the JSON reply with
// the files left in the model, data and backup folders. Those folders depend on the project in
// store_, so the paths are asked for on each call.
class Prepare : public tolvane::testing::ProjectFixture {
 protected:
  fs::path data() const { return store_.workspace(id_) / "data"; }
  fs::path backups() const { return store_.backups_dir(id_); }

  // Makes a dataset of a single series without a source column name. The unit follows from the
  // role alone, so a temperature built here also carries mm/d; tests that care about units build
  // their series themselves.
  static Dataset dataset(std::string filename, std::string variable, std::string role, std::vector<Point> points) {
    Dataset d;
    d.source_kind = std::string(kGenericCsv);
    d.source_filename = std::move(filename);
    std::string unit = role == "forcing" ? "mm/d" : "m3/s";
    d.series.push_back({std::move(variable), std::move(role), std::move(unit), std::nullopt, std::move(points)});
    return d;
  }
  // The dataset is taken by value, so a test can import the same one several times. upload is only
  // a view, so its bytes must outlive the call; only the passthrough test needs it. The subbasin
  // matters for observations, and forcing tests leave it at 1.
  json::object prepare(Dataset d, bool infill = false, std::map<std::string, std::string> methods = {},
                       std::int64_t subbasin = 1, std::string_view upload = {}) const {
    return prepare_raven_input(store_, id_, {std::move(d), upload, std::move(methods), subbasin, infill});
  }
  // A snapshot of file names, not of contents. Equal snapshots before and after a refusal show
  // that no file, backup or manifest was added or removed. The prefixes keep a data file or backup
  // apart from a model file of the same name.
  std::set<std::string> everything() const {
    std::set<std::string> all = files_under(model());
    for (const auto& f : files_under(data())) all.insert("data/" + f);
    for (const auto& f : files_under(backups())) all.insert("backups/" + f);
    return all;
  }
};

}  // namespace

// The same dataset is imported twice, first without and then with infill, so the refusal and the
// successful write differ by that flag alone.
TEST_F(Prepare, GapsInForcingAreRefusedUntilFilled) {
  write_model("basin.rvi", ":StartDate 2021-03-01\n");
  const auto before = everything();
  // The file name has Windows separators and a space on purpose: the expected names below drop the
  // folders and turn the space into an underscore, giving Precip_Data.
  const Dataset gap = dataset("uploads\\2021\\Precip Data.csv", "PRECIP", "forcing", daily({1.0, 2.0, 3.0}, {1, 2, 4}));
  json::object refused = prepare(gap);
  EXPECT_FALSE(refused.at("success").as_bool());
  // March 3 has no row, so it counts as a missing timestamp and not as a blank value.
  EXPECT_EQ(json::write_compact(refused.at("continuity").at("blocking_reasons")), R"(["1 missing timestamp in PRECIP"])");
  EXPECT_EQ(refused.at("message").as_string(),
            "Forcing data must be continuous with no missing values before Raven export. Turn on infill or fix the gaps.");
  // The refusal comes back as a reply and not as an exception, so the untouched folders have to be
  // checked separately.
  EXPECT_EQ(everything(), before);

  json::object done = prepare(gap, true);
  EXPECT_TRUE(done.at("success").as_bool());
  // No method was chosen, so PRECIP is filled with zero. original_nulls is 0 because no row was
  // blank; the one value filled belongs to the one timestamp added.
  EXPECT_EQ(json::write_compact(done.at("infill_audit")),
            R"([{"variable":"PRECIP","method":"zero","original_nulls":0,"missing_timestamps_filled":1,"values_filled":1,"final_nulls":0}])");
  EXPECT_FALSE(done.at("continuity").at("blocking").as_bool());
  // The continuity after the filling carries the same audit, not an empty one.
  EXPECT_EQ(done.at("continuity").at("infill_audit"), done.at("infill_audit"));
  EXPECT_EQ(done.at("csv_file").as_string(), "Precip_Data.csv");
  EXPECT_EQ(done.at("message").as_string(), "Wrote Precip_Data_forcing.rvt and linked it from basin.rvt.");
  EXPECT_EQ(done.at("backup_path"), nullptr);  // there was no main .rvt yet
  // The header gives the start, the interval in days and the row count: March 1 to 4 makes 4 rows,
  // with the filled 0 in third place.
  EXPECT_EQ(read_file(model() / "Precip_Data_forcing.rvt"),
            ":MultiData\n  2021-03-01 00:00:00 1.0 4\n  :Parameters PRECIP\n  :Units mm/d\n  1\n  2\n  0\n  3\n"
            ":EndMultiData\n");
  // The test wrote no .rvt, so the main one is created under the stem of basin.rvi and the new
  // fragment is linked from it.
  EXPECT_NE(read_file(model() / "basin.rvt").find("  :RedirectToFile Precip_Data_forcing.rvt\n"), std::string::npos);
  // The stored CSV holds the series after filling, so March 3 appears as 0 just as in the
  // fragment.
  EXPECT_EQ(read_file(data() / "Precip_Data.csv"),
            "timestamp,value\n2021-03-01,1\n2021-03-02,2\n2021-03-03,0\n2021-03-04,3\n");
  EXPECT_TRUE(fs::exists(data() / "Precip_Data.provenance.json"));

  // The manifest on disk must agree with the reply, since it is the lasting record of the same
  // import.
  json::object manifest = parsed(data() / "Precip_Data.raven_pipeline.json");
  EXPECT_EQ(manifest.at("continuity"), done.at("continuity"));
  EXPECT_EQ(manifest.at("infill_audit"), done.at("infill_audit"));
  const json::object& artifacts = manifest.at("artifacts").as_object();
  EXPECT_EQ(json::write_compact(artifacts.at("artifacts")), R"(["Precip_Data_forcing.rvt","basin.rvt"])");
  EXPECT_EQ(artifacts.at("project_stem").as_string(), "basin");
  EXPECT_EQ(artifacts.at("rvt_updated"), true);
  // The reply repeats these artifact fields at its top level, and both places must hold equal
  // values.
  for (const char* key : {"project_stem", "primary_rvi", "artifacts", "model_dir", "rvt_updated", "backup_path"})
    EXPECT_EQ(done.at(key), artifacts.at(key)) << key;
  // What the new gauge reads, and that it sits at 0, 0, 0 without monthly normals.
  EXPECT_EQ(done.at("warnings").as_array().size(), 3u);
  EXPECT_EQ(done.at("warnings").at(0).as_string(), "Gauge Gauge1 reads PRECIP from Precip_Data_forcing.rvt.");
}

// Runs one import twice to tell a first link from a repeated one, and to see which files are
// copied to the backups each time.
TEST_F(Prepare, ChosenMethodAndASecondImport) {
  write_model("model.rvt", ":Gauge G\n  :Latitude 1\n:EndGauge\n");
  Dataset temps = dataset("tmax.csv", "TEMP_MAX", "forcing", daily({1.0, std::nullopt, std::nullopt, std::nullopt, 5.0}));
  json::object first = prepare(temps, true, {{"TEMP_MAX", "nearest"}});
  EXPECT_EQ(first.at("infill_audit").at(0).at("method").as_string(), "nearest");
  // March 2 is nearest to the 1 and March 4 to the 5. March 3 lies two days from both, and the tie
  // goes to the earlier value, which gives 1, 1, 1, 5, 5.
  EXPECT_NE(read_file(model() / "tmax_forcing.rvt").find("  1\n  1\n  1\n  5\n  5\n"), std::string::npos);
  // The link goes inside the existing gauge block, just before :EndGauge, and the gauge's own
  // lines stay as they were.
  EXPECT_EQ(read_file(model() / "model.rvt"), ":Gauge G\n  :Latitude 1\n  :RedirectToFile tmax_forcing.rvt\n:EndGauge\n");
  EXPECT_EQ(json::write_compact(first.at("warnings")), R"(["Gauge G reads TEMP_MAX from tmax_forcing.rvt."])");

  // The link is already there, so rvt_updated is false, yet the fragment is written again.
  json::object second = prepare(temps, true, {{"TEMP_MAX", "nearest"}});
  EXPECT_EQ(second.at("rvt_updated"), false);
  EXPECT_EQ(second.at("message").as_string(), "Wrote tmax_forcing.rvt (already linked from model.rvt).");
  // The main .rvt is kept before each import, and the fragment before it is rewritten.
  std::vector<std::string> main_copies, fragment_copies;
  // Whatever is not a copy of model.rvt lands in fragment_copies, so an unexpected backup of
  // another file would break the count of one below.
  for (const auto& name : files_under(backups()))
    (name.starts_with("model.rvt.") ? main_copies : fragment_copies).push_back(name);
  ASSERT_EQ(main_copies.size(), 2u);
  // The stamp is eight, six and three digits, with room for a further number before .bak.
  for (const auto& name : main_copies)
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(model\.rvt\.\d{8}-\d{6}-\d{3}(-\d+)?\.bak)"))) << name;
  // Each import names its own copy.
  EXPECT_NE(first.at("backup_path"), second.at("backup_path"));
  // backup_path in the reply is a full path, so the bare names are joined to the backup folder
  // before comparing.
  std::set<std::string> copies;
  for (const auto& name : main_copies) copies.insert((backups() / name).string());
  for (const auto* done : {&first, &second})
    EXPECT_TRUE(copies.contains(std::string(done->at("backup_path").as_string())));
  // One copy, not two: the first import had no earlier fragment to keep. The assertion also guards
  // the index on the next line.
  ASSERT_EQ(fragment_copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(fragment_copies[0], std::regex(R"(tmax_forcing\.rvt\.\d{8}-\d{6}-\d{3}(-\d+)?\.bak)")));
}

// Imports one after the other: each quantity is read from the newest file that brings it,
// compared by meaning, and every model file rewritten is kept first.
TEST_F(Prepare, EachImportTakesOverTheQuantitiesItBrings) {
  // RAINFALL and PET share one file, so replacing only the rainfall means splitting its columns.
  const std::string meteo = ":MultiData\n 2021-03-01 00:00:00 1.0 2\n :Parameters RAINFALL PET\n :Units mm/d mm/d\n"
                            " 1 0.5\n 2 0.25\n:EndMultiData\n";
  write_model("meteo.rvt", meteo);
  write_model("model.rvt", ":Gauge G\n  :RedirectToFile meteo.rvt\n:EndGauge\n");
  // PRECIP and RAINFALL count as the same quantity, so this import displaces the RAINFALL column
  // although the names differ.
  json::object first = prepare(dataset("p.csv", "PRECIP", "forcing", daily({3.0, 4.0})));
  EXPECT_EQ(read_file(model() / "model.rvt"),
            ":Gauge G\n  :RedirectToFile meteo_kept.rvt\n  :RedirectToFile p_forcing.rvt\n:EndGauge\n");
  // Only the second column survives: the rows "1 0.5" and "2 0.25" become 0.5 and 0.25, under a
  // header naming PET alone.
  EXPECT_NE(read_file(model() / "meteo_kept.rvt").find(" :Parameters PET\n :Units mm/d\n 0.5\n 0.25\n"),
            std::string::npos);
  // The user's own file is left as it was; what still applies is copied to meteo_kept.rvt and the
  // link moves there.
  EXPECT_EQ(read_file(model() / "meteo.rvt"), meteo);
  EXPECT_EQ(json::write_compact(first.at("artifacts")), R"(["p_forcing.rvt","model.rvt","meteo_kept.rvt"])");
  EXPECT_EQ(json::write_compact(first.at("gauges").at(0).at("dropped")),
            R"([{"variable":"RAINFALL","file":"meteo.rvt","replaced_by":["PRECIP"]}])");
  EXPECT_EQ(json::write_compact(first.at("gauges").at(0).at("kept")),
            R"([{"variable":"PET","file":"meteo.rvt","kept_in":"meteo_kept.rvt"}])");

  // Rainfall from the same file name replaces the fragment's PRECIP: nothing of it is kept.
  json::object second = prepare(dataset("p.csv", "RAINFALL", "forcing", daily({5.0, 6.0})));
  EXPECT_NE(read_file(model() / "p_forcing.rvt").find("  :Parameters RAINFALL\n"), std::string::npos)
      << read_file(model() / "p_forcing.rvt");
  EXPECT_EQ(json::write_compact(second.at("warnings")),
            R"(["Gauge G reads RAINFALL from p_forcing.rvt.",)"
            R"("PET stays in use from meteo_kept.rvt, which gives nothing p_forcing.rvt brings."])");

  // PET brought too: the file of kept columns has nothing left to give and is unlinked.
  Dataset pet = dataset("pet.csv", "PET", "forcing", daily({1.0, 1.0}));
  // pet_forcing.rvt takes the place of meteo_kept.rvt in the gauge, ahead of the p_forcing.rvt
  // link, which is not touched.
  json::object third = prepare(pet);
  EXPECT_EQ(read_file(model() / "model.rvt"),
            ":Gauge G\n  :RedirectToFile pet_forcing.rvt\n  :RedirectToFile p_forcing.rvt\n:EndGauge\n");
  // The sources describe the links as they stood before this import: one replaced with nothing
  // left to keep, the other kept whole.
  EXPECT_EQ(json::write_compact(third.at("gauges").at(0).at("sources")),
            R"([{"file":"meteo_kept.rvt","linked":true,"variables":["PET"],"change":"replaced","kept_in":null},)"
            R"({"file":"p_forcing.rvt","linked":true,"variables":["RAINFALL"],"change":"kept","kept_in":null}])");
  std::set<std::string> kept_before;
  // Cuts the stamp off each backup name, so "model.rvt.<stamp>.bak" becomes "model.rvt" and
  // several copies of one file collapse into one entry. meteo.rvt is absent from the result
  // because it is never rewritten.
  for (const auto& name : files_under(backups())) kept_before.insert(name.substr(0, name.find(".rvt.") + 4));
  EXPECT_EQ(kept_before, (std::set<std::string>{"model.rvt", "p_forcing.rvt"}));
}

// The fragment and gauge take the station's name, while the stored CSV files and the manifest keep
// the stem of the imported file.
TEST_F(Prepare, StationImportNamesItsFragmentAfterTheStation) {
  // The two bytes are the UTF-8 degree sign, handed to the sample export.
  auto normalized = normalize(tolvane::testing::climate_daily("\xC2\xB0"), "en_climate_daily_ON_6105976_2021_P1D.csv", {});
  json::object reply = prepare(std::move(normalized.dataset), true);
  ASSERT_TRUE(reply.at("success").as_bool()) << json::write_compact(reply);
  EXPECT_EQ(reply.at("artifacts").at(0).as_string(), "OTTAWA_CDA_forcing.rvt");
  // Each of the four climate series is stored in its own file.
  const std::string stem = "en_climate_daily_ON_6105976_2021_P1D";
  // With several series each CSV gets the variable as a suffix; a single series, as in the first
  // test, uses the plain stem. csv_file is the first entry of csv_files.
  EXPECT_EQ(reply.at("csv_file").as_string(), stem + "_temp_max.csv");
  EXPECT_EQ(json::write_compact(reply.at("csv_files")),
            "[\"" + stem + "_temp_max.csv\",\"" + stem + "_temp_min.csv\",\"" + stem + "_temp_ave.csv\",\"" + stem +
                "_precip.csv\"]");
  for (const auto& name : reply.at("csv_files").as_array()) {
    const fs::path csv = data() / std::string(name.as_string());
    EXPECT_EQ(load_series(csv).size(), 3u) << csv;  // the three days, filled
    // Provenance is kept per CSV and names its file relative to the project, with the data/
    // prefix.
    EXPECT_EQ(parsed(provenance_path(csv)).at("file").as_string(), "data/" + std::string(name.as_string()));
  }
  // There is one manifest for the whole import, not one for each series.
  EXPECT_TRUE(fs::exists(data() / (stem + ".raven_pipeline.json")));
  const std::string fragment = read_file(model() / "OTTAWA_CDA_forcing.rvt");
  // The daily average is written under Raven's name TEMP_DAILY_AVE here, though its CSV above ends
  // in _temp_ave.
  EXPECT_NE(fragment.find("  :Parameters TEMP_MAX TEMP_MIN TEMP_DAILY_AVE PRECIP\n"), std::string::npos) << fragment;
  // -1.2345 is Raven's blank value. Finding none proves that the filled series reached the
  // fragment.
  EXPECT_EQ(fragment.find("-1.2345"), std::string::npos);
  const std::string rvt = read_file(model() / "model.rvt");
  EXPECT_NE(rvt.find(":Gauge OTTAWA_CDA\n  :Latitude 45.38\n  :Longitude -75.72\n"), std::string::npos) << rvt;
}

// Observations may have gaps, so unlike forcing they are written with blanks even when infill is
// on. They do need a subbasin that the .rvh lists.
TEST_F(Prepare, ObservationsKeepTheirGapsAndNeedAKnownSubbasin) {
  write_model("model.rvh", ":SubBasins\n  :Attributes NAME\n  12, upper\n  14, lower\n:EndSubBasins\n");
  Dataset flow = dataset("05BB001_Q.csv", "HYDROGRAPH", "observation", daily({12.5, 3.0}, {1, 3}));
  const auto before = everything();
  // Subbasin 5 is not in the table, and the message offers the ids that are. The check must come
  // before any write, as the snapshot confirms.
  EXPECT_EQ(app_failure([&] { prepare(flow, true, {}, 5); }),
            std::make_pair(400, std::string("The model has no subbasin 5. Its subbasins are 12, 14.")));
  EXPECT_EQ(everything(), before);

  json::object reply = prepare(flow, true, {}, 12);
  // infill was passed as true, and the empty audit shows that it was not applied to this role.
  EXPECT_TRUE(reply.at("infill_audit").as_array().empty());
  // March 1 and 3 have values, March 2 becomes a blank and one blank row closes the block, so the
  // header counts 4 rows. The file is named after the variable and subbasin, not after the
  // imported file.
  EXPECT_EQ(read_file(model() / "observed_hydrograph_12.rvt"),
            ":ObservationData HYDROGRAPH 12 m3/s\n  2021-03-01 00:00:00 1.0 4\n  12.5\n  -1.2345\n  3\n  -1.2345\n"
            ":EndObservationData\n");
  // Observations are linked at the top level, since they belong to a subbasin and not to a gauge.
  EXPECT_EQ(read_file(model() / "model.rvt"), ":RedirectToFile observed_hydrograph_12.rvt\n");
}

// Each refusal here is thrown as an application error with a status, and one snapshot at the end
// covers them together.
TEST_F(Prepare, RefusalsBeforeAnythingIsWritten) {
  const auto before = everything();
  Dataset none;
  none.source_filename = "empty.csv";
  EXPECT_EQ(app_failure([&] { prepare(none); }), std::make_pair(400, std::string("The file gave no series to write.")));

  Dataset mixed = dataset("x.csv", "PRECIP", "forcing", daily({1.0, 2.0}));
  // Noon is off the daily grid set by the other series. Infill is on, which shows that filling
  // does not excuse a misplaced time stamp.
  mixed.series.push_back({"TEMP_MIN", "forcing", "deg_C", std::nullopt, {{at(2021, 3, 1, 12), 1.0}}});
  EXPECT_EQ(app_failure([&] { prepare(mixed, true); }),
            std::make_pair(400, std::string("TEMP_MIN has a time stamp off the daily grid (2021-03-01 12:00:00).")));

  // The stem of this .rvi makes precip_forcing.rvt the main file, which is also the name
  // precip.csv would give its fragment. Writing it would put the forcing in place of the file
  // meant to link to it, hence the conflict status 409.
  write_model("precip_forcing.rvi", ":StartDate 2021-03-01\n");
  EXPECT_EQ(app_failure([&] { prepare(dataset("precip.csv", "PRECIP", "forcing", daily({1.0}))); }),
            std::make_pair(409, std::string("precip_forcing.rvt is the main RVT. Choose a different output name.")));
  auto after = everything();
  // The test wrote this file itself after the snapshot, so it is taken out before comparing.
  after.erase("precip_forcing.rvi");
  EXPECT_EQ(after, before);
}

// An existing Raven file is copied byte for byte and neither parsed into series nor linked; the
// message tells the user to add the link.
TEST_F(Prepare, RavenFilesPassThroughUnchanged) {
  write_model("model.rvt", ":Gauge\n:EndGauge\n");
  write_model("forcing.TB0", "old");
  Dataset raven;
  raven.source_kind = std::string(kExistingRaven);
  raven.source_filename = "dir/forcing.TB0";
  // CRLF line ends, a byte that is not valid UTF-8 and no final line break: any text conversion on
  // the way would change at least one of them.
  const std::string bytes = ":MultiData\r\n  1 2\xff\r\n:EndMultiData";
  json::object reply = prepare(raven, false, {}, 1, bytes);
  EXPECT_EQ(reply.at("message").as_string(),
            "Copied forcing.TB0 into the model folder. Reference it with :RedirectToFile in the .rvt.");
  EXPECT_EQ(reply.at("passthrough"), true);
  EXPECT_EQ(read_file(model() / "forcing.TB0"), bytes);
  EXPECT_EQ(read_file(model() / "model.rvt"), ":Gauge\n:EndGauge\n");
  const auto copies = files_under(backups());
  // Only the overwritten forcing.TB0 is backed up. model.rvt is not rewritten, so it gets no copy.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(backups() / *copies.begin()), "old");
  EXPECT_EQ(json::write_compact(parsed(data() / "forcing.raven_pipeline.json").at("artifacts")),
            R"({"passthrough":true,"artifact":"forcing.TB0"})");

  // The extension must match as a whole, so .rvtx fails, though upper case passed above.
  // "C:data.rvt" ends in .rvt and is still refused.
  for (const char* name : {"data.csv", "C:data.rvt", "noextension", "x.rvtx"}) {
    raven.source_filename = name;
    EXPECT_EQ(app_failure([&] { prepare(raven, false, {}, 1, bytes); }),
              std::make_pair(400, std::string("Select a Raven .rvt or .tb0 file.")))
        << name;
  }
}

TEST_F(Prepare, AMaximumBroughtBesideTheMinimumTheGaugeKeepsIsCheckedWithIt) {
  TOLVANE_REQUIRE_FIXTURES();
  // Irondequoit's gauge file gives TEMP_DAILY_MIN, which stays in use beside a new maximum.
  use_model("Irondequoit");
  // Gives one maximum per day from 2000-01-01, so the list must stay within the 31 days of
  // January. The column name is set because the messages quote it.
  const auto maxima = [](std::vector<double> values) {
    Dataset d;
    d.source_kind = std::string(kGenericCsv);
    d.source_filename = "tmax.csv";
    Series s{"TEMP_MAX", "forcing", "deg_C", std::string("Tmax (C)"), {}};
    for (std::size_t i = 0; i < values.size(); ++i) s.points.push_back({at(2000, 1, 1 + static_cast<unsigned>(i)), values[i]});
    d.series.push_back(std::move(s));
    return d;
  };
  // -40 lies below the gauge's minimum on each of the 30 days, which makes the whole import
  // implausible.
  std::vector<double> cold(30, -40.0);
  const json::object refused = write_plan(store_, id_, maxima(cold));
  // write_plan reports the refusal in its error field instead of throwing. The assertion must stop
  // the test here, because the next check reads that field as a string.
  ASSERT_TRUE(refused.at("error").is_string()) << json::write_compact(refused);
  // rfind with position 0 yields 0 only when the text starts with this prefix, so further wording
  // may follow it.
  EXPECT_EQ(std::string(refused.at("error").as_string()).rfind("TEMP_MAX lies below TEMP_DAILY_MIN on 30 of 30 days, the first "
                                                                "2000-01-01 (-40 in column \"Tmax (C)\", -0.899816 in column "
                                                                "\"TEMP_DAILY_MIN of IrondequoitGauge.rvt\")", 0),
            0u)
      << refused.at("error");
  // One such day of thirty is told of before the write, not refused.
  std::vector<double> warm(30, 45.0);
  // Index 4 is the fifth day, the 2000-01-05 named in the doubt below.
  warm[4] = -40;
  const json::object told = write_plan(store_, id_, maxima(warm));
  EXPECT_EQ(told.at("error"), nullptr) << json::write_compact(told);
  EXPECT_NE(json::write_compact(told.at("doubts")).find("TEMP_MAX lies below TEMP_DAILY_MIN on 1 of 30 days, the first 2000-01-05"),
            std::string::npos)
      << json::write_compact(told);
  // With no day below the minimum the plan raises no doubts, so the one above came from that
  // single day.
  EXPECT_EQ(write_plan(store_, id_, maxima(std::vector<double>(30, 45.0))).at("doubts").as_array().size(), 0u);
}

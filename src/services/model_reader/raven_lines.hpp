#pragma once
// The lines of a model's files as Raven reads them: a redirected file's lines in place of
// the line that redirects to it, the lines Raven skips left out, comments cut at a word
// that begins with "#". Roads that read a table of the model (its subbasins, its
// parameters) read it here, so that they see the rows Raven uses.
#include "services/model_reader/model_reader.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_reader {

struct RavenLine {
  std::size_t file = 0;    // index in Model::files of the file the line stands in
  std::size_t number = 0;  // 1-based
  // The line without its comment; a line that is not UTF-8 decoded as Windows-1252.
  std::string_view code;
};
using OnRavenLine = std::function<bool(const RavenLine&)>;

// Each line Raven reads from the main file of `kind`, in Raven's order, until `on_line`
// returns false; a file Raven cannot read gives no lines.
void for_each_raven_line(const Model& model, Kind kind, const OnRavenLine& on_line);

// The lines Raven reads as the .rvi's own, each without its comment and followed by "\n":
// its lines with the files it redirects to read in place (checked with Raven 4.12:
// :StartDate, :EndDate, :Duration, :RunName and :OutputDirectory in a redirected file count).
// For the readers of its options.
std::string rvi_lines(const Model& model);

// The words of a line as Raven splits them: at blanks, tabs and commas.
std::vector<std::string_view> raven_words(std::string_view code);

// A row of a :SubBasins table. Raven reads the rows by position, whatever the :Attributes
// and :Units lines say (an "ID" word first, as many models write, places nothing): ID,
// NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED (checked with Raven 4.12).
struct SubbasinRow {
  std::size_t file = 0;  // index in Model::files
  std::size_t line = 0;  // 1-based
  std::string id;
  std::string name;           // empty when the row is too short to have one
  std::string downstream_id;  // the same
  bool has_gauged = false;    // the row has a sixth field
  bool gauged = false;        // its whole part is not zero
};

// The :SubBasins rows Raven reads, in the order it numbers them.
std::vector<SubbasinRow> subbasin_rows(const Model& model);

// A global parameter line Raven ignores for its letter case (":globalparameter X 1.5"):
// Raven makes up its own value of the parameter instead (checked with Raven 4.12).
struct IgnoredParameter {
  std::string name;  // upper case
  std::size_t file = 0;  // index in Model::files
  std::size_t line = 0;  // 1-based
  std::string sentence;  // the pre-run check's
};

// Such lines of the main .rvp and the files it redirects to, in Raven's order.
std::vector<IgnoredParameter> ignored_global_parameters(const Model& model);

// A parameter the .rvi's methods read, with the line that says so: Raven's log may still
// call it "not used within this model formulation" (TFRAIN and TFSNOW under
// ":PrecipIceptFract PRECIP_ICEPT_USER", where TFSNOW 0.5 takes Salmon_HBV's NSE from 0.608
// to 0.198, checked with Raven 4.12).
struct ReadParameter {
  std::string name;  // upper case
  std::string by;    // ":PrecipIceptFract PRECIP_ICEPT_USER"
};
// The parameters known to be read by the methods the .rvi chooses, in a fixed order.
std::vector<ReadParameter> parameters_the_methods_read(const Model& model);

// A row of an :HRUs table. Raven reads these rows by position too, whatever the :Attributes
// line says (reordered, renamed or with an "ID" word first, checked with Raven 4.12): ID,
// AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, SOIL_PROFILE,
// AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT.
struct HruRow {
  enum Column : std::size_t {
    Id, Area, Elevation, Latitude, Longitude, BasinId, LandUse, Vegetation, SoilProfile, AquiferProfile, Terrain,
    Slope, Aspect,
  };
  std::size_t file = 0;  // index in Model::files
  std::size_t line = 0;  // 1-based
  std::vector<std::string> fields;  // the row's words, in Raven's order
  // The field at the column; none when the row is too short to have it.
  std::optional<std::string_view> field(Column column) const;
  // The field read as a finite number; none when it is missing or no number.
  std::optional<double> number(Column column) const;
};

// The :HRUs rows Raven reads, in its order.
std::vector<HruRow> hru_rows(const Model& model);

// The parameters Raven reads: the main .rvp and the files it redirects to, as one
// document (rvp_params::RvpDocument::load). With `copy`, a file inside the model folder is
// read from the same place under `copy`, a copy of the folder. A redirected file shared
// with other models (outside the folder, or through a link) is read, never written.
rvp_params::RvpDocument read_parameters(const Model& model, const ModelFile& main_rvp,
                                        const std::optional<std::filesystem::path>& copy = std::nullopt);

}  // namespace tolvane::model_reader

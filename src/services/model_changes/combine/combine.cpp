/*
 * Folds the changes of several scenarios into one parameters object. Each member is normalized
 * first, then its climate, lists and parameters are merged into one shared accumulator, in the
 * order the members are given. The merge helpers throw as soon as a member clashes with what is
 * already there, so no partial result is ever returned. Order still matters without a clash: the
 * first climate years found are kept, and messages usually name the earlier scenario first. Only
 * after the last member is the accumulator moved out into the result.
 */
#include "services/model_changes/combine/combine.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/model_changes/modifications.hpp"
#include "services/model_changes/climate/climate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>

namespace tolvane::model_changes::combine {

namespace {

constexpr std::string_view kNothingTogether = "These scenarios don't change anything together.";

// The period's start and end, with the member that set them kept for the refusal message.
struct Taken {
  std::string member;
  json::value first;
  json::value second;
};

// What the members add up to so far.
struct Combined {
  // Sums and products start from this default, so its defaults must be neutral: 0 for the monthly
  // shifts, 1 for the factors.
  model_changes::climate::ClimateChange climate;
  std::optional<std::pair<json::value, json::value>> years;
  std::optional<std::pair<std::string, json::object>> land_use;
  std::optional<Taken> period;
  json::array replace_files;
  json::array withdrawals;
  json::array minimum_flows;
  // Runs parallel to minimum_flows, one key per entry; nullopt stands for an entry that names no
  // subbasin.
  std::vector<std::optional<std::string>> minimum_flow_keys;
  json::object factors;     // parameter → product of its multipliers
  json::object set_values;  // parameter → the value it is set to
  // Holds the same keys as set_values; add_parameters writes both together and relies on that when
  // it looks a value up with at().
  json::object setters;     // parameter → the last member that set it
};

const json::value* member_value(const json::object& p, std::string_view key) { return json::find(p, key); }

bool is_non_empty_object(const json::value* v) { return v && v->is_object() && !v->get_object().empty(); }

// Month by month, +1 and +2 degrees give +3, while precipitation factors 1.5 and 2 give 3.
void add_climate(Combined& acc, const model_changes::climate::ClimateChange& c) {
  bool changes_temperature = false;
  for (std::size_t m = 0; m < 12; ++m) {
    acc.climate.temperature[m] += c.temperature[m];
    acc.climate.precipitation[m] *= c.precipitation[m];
    if (!(c.temperature[m] == 0)) changes_temperature = true;
  }
  acc.climate.pet_factor *= c.pet_factor;
  // Only a member that changes temperature has a say here, and one false is final: a later member
  // with true doesn't restore it.
  if (changes_temperature && !c.shift_temperature_normals) acc.climate.shift_temperature_normals = false;
}

// The first member that both changes the climate and gives both years wins. Later years are passed
// over without a refusal, unlike a differing period.
void take_years(Combined& acc, const model_changes::climate::ClimateChange& c, const json::object& p) {
  if (acc.years || c.is_identity()) return;
  const json::value* start = member_value(p, keys::kStartYear);
  const json::value* end = member_value(p, keys::kEndYear);
  if (start && end) acc.years.emplace(*start, *end);
}

// Both kinds of land-use change share one slot, so a second scenario is refused even when it asks
// for the same thing. Empty objects don't take the slot.
void take_land_use(Combined& acc, const std::string& name, const json::object& p) {
  json::object land_use;
  for (auto key : {keys::kLandUseChanges, keys::kLandUsePercentChanges})
    if (const json::value* v = member_value(p, key); is_non_empty_object(v)) land_use[key] = *v;
  if (land_use.empty()) return;
  if (acc.land_use)
    throw AppError::bad_request(fmt::format(
        "\u201c{}\u201d and \u201c{}\u201d both change land use. Combine at most one land-use scenario.",
        acc.land_use->first, name));
  acc.land_use.emplace(name, std::move(land_use));
}

// A period counts only with both ends; one end alone is ignored. Equal periods are accepted, and
// the latest member's name is then the one a later refusal shows.
void take_period(Combined& acc, const std::string& name, const json::object& p) {
  const json::value* start = member_value(p, keys::kPeriodStart);
  const json::value* end = member_value(p, keys::kPeriodEnd);
  if (!start || !end) return;
  if (acc.period && (acc.period->first != *start || acc.period->second != *end))
    throw AppError::bad_request(fmt::format("\u201c{}\u201d and \u201c{}\u201d set different simulation periods.",
                                            acc.period->member, name));
  acc.period = Taken{name, *start, *end};
}

// Null stands for a missing key as well as for an entry that isn't an object, so such entries
// compare equal to each other.
json::value entry_key(const json::value& entry, std::string_view key) {
  if (entry.is_object())
    if (const json::value* v = json::find(entry.get_object(), key)) return *v;
  return nullptr;
}

void add_replacements(Combined& acc, const json::object& p) {
  const json::value* list = member_value(p, keys::kReplaceFiles);
  if (!list || !list->is_array()) return;
  for (const auto& entry : list->get_array()) {
    const json::value target = entry_key(entry, "target");
    // Entries are added as the loop goes, so this also compares an entry with earlier ones of its
    // own member. Two entries without a target match too, and are reported as "the same file".
    for (const auto& taken : acc.replace_files) {
      if (entry_key(taken, "target") != target) continue;
      const std::string what = target.is_string() ? std::string(target.get_string()) : "the same file";
      throw AppError::bad_request(fmt::format("Two of these scenarios replace {}. Keep one.", what));
    }
    acc.replace_files.push_back(entry);
  }
}

// Nothing is compared here: two withdrawals at one place both stay in the list.
void add_withdrawals(Combined& acc, const json::object& p) {
  const json::value* list = member_value(p, keys::kWithdrawals);
  if (!list || !list->is_array()) return;
  for (const auto& entry : list->get_array()) acc.withdrawals.push_back(entry);
}

// 12 and "12" name the same subbasin; 12.0 is written "12.0" and stays apart.
std::optional<std::string> subbasin_key(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::value* subbasin = json::find(entry.get_object(), "subbasin");
  if (!subbasin) return std::nullopt;
  // The compact text of a string carries its quotes, which are stripped below: both 12 and "12"
  // end as 12.
  std::string text = json::write_compact(*subbasin);
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

void add_minimum_flows(Combined& acc, const json::object& p) {
  const json::value* list = member_value(p, keys::kMinimumFlows);
  if (!list || !list->is_array()) return;
  for (const auto& entry : list->get_array()) {
    auto key = subbasin_key(entry);
    // Two empty optionals are equal, so a second entry without a subbasin is refused as well.
    for (const auto& taken : acc.minimum_flow_keys)
      if (taken == key)
        throw AppError::bad_request(
            fmt::format("Two of these scenarios set a minimum flow at subbasin {}. Keep one.", key.value_or("")));
    acc.minimum_flow_keys.push_back(std::move(key));
    acc.minimum_flows.push_back(entry);
  }
}

// A missing mode, or one that isn't text, counts as absolute; a text other than "absolute", in
// whatever case, means multipliers.
bool absolute_mode(const json::object& p) {
  const json::value* mode = member_value(p, keys::kParameterMode);
  if (!mode || !mode->is_string()) return true;
  return text::to_lower_ascii(std::string_view(mode->get_string())) == "absolute";
}

// One scenario that sets a parameter and scales it too (a calibrated set with a multiplier)
// is applied set first, then scaled: it sets the product, as a batch run of it writes.
void fold_own_factors(json::object& values, json::object& factors) {
  json::object kept;
  for (const auto& kv : factors) {
    json::value* set = values.if_contains(kv.key());
    const auto factor = json::as_number(kv.value());
    const auto value = set ? json::as_number(*set) : std::nullopt;
    // A value of 2 with a factor of 1.5 becomes 3, and the factor is dropped. A pair that can't be
    // multiplied keeps its factor, for add_parameters to deal with.
    if (factor && value && std::isfinite(*factor) && std::isfinite(*value))
      *set = json::number(*value * *factor);
    else
      kept[kv.key()] = kv.value();
  }
  factors = std::move(kept);
}

void add_parameters(Combined& acc, const std::string& name, const json::object& p) {
  json::object values;
  if (const json::value* v = member_value(p, keys::kParameterValues); v && v->is_object()) values = v->get_object();
  json::object factors;
  if (const json::value* changes = member_value(p, keys::kParameterChanges); changes && changes->is_object()) {
    if (absolute_mode(p)) {
      // Absolute changes overwrite a value the same member gives for that parameter, and leave no
      // factors to fold.
      for (const auto& kv : changes->get_object()) values[kv.key()] = kv.value();
    } else {
      factors = changes->get_object();
    }
  }
  // Has to run before the checks below, which would otherwise refuse a member for both scaling and
  // setting one parameter.
  fold_own_factors(values, factors);

  for (const auto& kv : factors) {
    const auto factor = json::as_number(kv.value());
    // A factor that isn't a number is dropped without an error.
    if (!factor) continue;
    if (const json::value* setter = json::find(acc.setters, kv.key()))
      throw AppError::bad_request(fmt::format(
          "{} is set to a value in \u201c{}\u201d and scaled in \u201c{}\u201d. Combine scenarios that change it one way.",
          std::string_view(kv.key()), std::string_view(setter->get_string()), name));
    if (json::value* product = acc.factors.if_contains(kv.key()))
      *product = *json::as_number(*product) * *factor;
    else
      acc.factors[kv.key()] = *factor;
  }

  for (const auto& kv : values) {
    // The factors of this same member are already in, so one that couldn't be folded into its
    // value is caught here.
    if (acc.factors.contains(kv.key()))
      throw AppError::bad_request(fmt::format(
          "{} is scaled in one scenario and set to a value in \u201c{}\u201d. Combine scenarios that change it one way.",
          std::string_view(kv.key()), name));
    // Setting the same value twice is allowed; the later member then becomes the setter named in
    // messages.
    if (const json::value* setter = json::find(acc.setters, kv.key()); setter && acc.set_values.at(kv.key()) != kv.value())
      throw AppError::bad_request(fmt::format("\u201c{}\u201d and \u201c{}\u201d set {} to different values.",
                                              std::string_view(setter->get_string()), name,
                                              std::string_view(kv.key())));
    acc.setters[kv.key()] = name;
    acc.set_values[kv.key()] = kv.value();
  }
}

bool differs_from_january(const std::array<double, 12>& months) {
  for (double m : months)
    if (!(m == months[0])) return true;
  return false;
}

// Each month weighs the same, whatever its number of days.
double mean(const std::array<double, 12>& months) {
  double sum = 0;
  for (double m : months) sum += m;
  return sum / 12;
}

json::array month_array(const std::array<double, 12>& months) {
  return json::numbers(std::vector<double>(months.begin(), months.end()));
}

void write_climate(json::object& out, const Combined& acc) {
  const model_changes::climate::ClimateChange& c = acc.climate;
  // Leaving here also drops the years, which are written only beside a climate change.
  if (c.is_identity()) return;
  out[keys::kTemperatureDelta] = json::number(mean(c.temperature));
  out[keys::kPrecipitationFactor] = json::number(mean(c.precipitation));
  // Both monthly arrays are written even when just one varies. A shift of 2 in six months and 0 in
  // the others gives a mean of 1 above, with the array holding the detail.
  if (differs_from_january(c.temperature) || differs_from_january(c.precipitation)) {
    out[keys::kMonthlyTemperatureDelta] = month_array(c.temperature);
    out[keys::kMonthlyPrecipitationFactor] = month_array(c.precipitation);
  }
  // The tolerance keeps out a product that misses 1 only by rounding, as a factor and its inverse
  // can leave.
  if (std::abs(c.pet_factor - 1) > 1e-12) out[keys::kPetFactor] = json::number(c.pet_factor);
  if (!c.shift_temperature_normals) out[keys::kShiftTemperatureNormals] = false;
  if (acc.years) {
    out[keys::kStartYear] = acc.years->first;
    out[keys::kEndYear] = acc.years->second;
  }
}

// Moves the parts out of the accumulator, so it can be called only once, after the last member.
json::object assemble(Combined& acc) {
  json::object out;
  write_climate(out, acc);
  if (acc.land_use)
    for (auto& kv : acc.land_use->second) out[kv.key()] = std::move(kv.value());
  if (!acc.factors.empty()) {
    out[keys::kParameterChanges] = std::move(acc.factors);
    // Needed with the factors: without a mode, absolute_mode would take them for values to set.
    // Set values go under their own key, so both kinds fit in one object.
    out[keys::kParameterMode] = "multiplier";
  }
  if (!acc.set_values.empty()) out[keys::kParameterValues] = std::move(acc.set_values);
  if (acc.period) {
    out[keys::kPeriodStart] = std::move(acc.period->first);
    out[keys::kPeriodEnd] = std::move(acc.period->second);
  }
  if (!acc.replace_files.empty()) out[keys::kReplaceFiles] = std::move(acc.replace_files);
  if (!acc.withdrawals.empty()) out[keys::kWithdrawals] = std::move(acc.withdrawals);
  if (!acc.minimum_flows.empty()) out[keys::kMinimumFlows] = std::move(acc.minimum_flows);
  return out;
}

}  // namespace

json::object combine_modifications(std::span<const CombineMember> members) {
  Combined acc;
  for (const auto& member : members) {
    const json::value normal = normalize(member.scenario_type, member.parameters);
    // Refers into `normal`, which has to stay alive until the member is merged.
    const json::object& p = normal.get_object();
    const model_changes::climate::ClimateChange c = model_changes::climate::climate_change_from(normal);
    add_climate(acc, c);
    take_years(acc, c, p);
    take_land_use(acc, member.name, p);
    take_period(acc, member.name, p);
    add_replacements(acc, p);
    add_withdrawals(acc, p);
    add_minimum_flows(acc, p);
    add_parameters(acc, member.name, p);
  }
  json::object out = assemble(acc);
  // Tested before the names are added, since they would make the object non-empty.
  if (out.empty()) throw AppError::bad_request(std::string(kNothingTogether));
  json::array names;
  // Lists every member, including one that changed nothing.
  for (const auto& member : members) names.emplace_back(member.name);
  out[keys::kCombinedFrom] = std::move(names);
  return out;
}

}  // namespace tolvane::model_changes::combine

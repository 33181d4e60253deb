/*
 * Checks the monthly bias of simulated against observed flow, mostly on daily files whose values
 * depend only on the month, so that each mean is known beforehand. daily_file builds the text, the
 * fixture stores it, and monthly_bias is asked with or without a pair id. The month parser is
 * tested on its own, with stamps that it must read or refuse.
 */
#include "services/analyses/monthly_bias.hpp"

#include "support/project_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace tolvane::testing {
namespace {

using analyses::monthly_bias;
using analyses::timestamp_month;

// Daily rows from `first` to `last` (inclusive); each row's observed and simulated values
// come from its month.
std::string daily_file(std::chrono::sys_days first, std::chrono::sys_days last,
                       const std::function<std::pair<std::string, std::string>(unsigned)>& values) {
  // Simulated comes before observed in the file, while `values` returns the observed one first;
  // the row below swaps them to match this header.
  std::string text = "date,Sub1 [m3/s],Sub1 (observed) [m3/s]\n";
  // Steps by whole calendar days, so month lengths come out right, with 28 days in February of
  // 2001 and 2002.
  for (auto d = first; d <= last; d += std::chrono::days{1}) {
    std::chrono::year_month_day ymd{d};
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    auto [obs, sim] = values(static_cast<unsigned>(ymd.month()));
    text += std::string(date) + "," + sim + "," + obs + "\n";
  }
  return text;
}

using namespace std::chrono;

class MonthlyBias : public ProjectFixture {};

TEST_F(MonthlyBias, TwoYearsDaily) {
  write_output("Hydrographs.csv",
               daily_file(sys_days{2001y / January / 1}, sys_days{2002y / December / 31}, [](unsigned m) {
                 // January is simulated 2 too high on 10 and February 2 too low: (12 - 10) / 10
                 // gives 20 percent, (8 - 10) / 10 gives -20.
                 if (m == 1) return std::make_pair(std::string("10"), std::string("12"));
                 if (m == 2) return std::make_pair(std::string("10"), std::string("8"));
                 if (m == 3) return std::make_pair(std::string("0"), std::string("1"));
                 return std::make_pair(std::to_string(m), std::to_string(m));
               }));
  auto o = monthly_bias(store_, id_, std::nullopt);
  ASSERT_TRUE(o.contains("months")) << json::write_compact(o);
  EXPECT_EQ(o.at("pair_id"), "obs-sim-0");  // the metrics' default pair
  EXPECT_EQ(o.at("observed_label"), "Sub1 (observed) [m3/s]");
  const auto& months = o.at("months").as_array();
  ASSERT_EQ(months.size(), 12u);
  // Months come in calendar order. Over two years without a leap day, n runs from 2 * 28 = 56 to 2
  // * 31 = 62.
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(months[i].at("month").as_int64(), static_cast<std::int64_t>(i + 1));
    auto n = months[i].at("n").as_uint64();
    EXPECT_GE(n, 56u);
    EXPECT_LE(n, 62u);
  }
  EXPECT_EQ(json::write_compact(months[0]),
            R"({"month":1,"observed_mean":10.0,"simulated_mean":12.0,"pbias":20.0,"n":62})");
  EXPECT_EQ(months[1].at("pbias").as_double(), -20.0);
  EXPECT_EQ(months[1].at("n").as_uint64(), 56u);
  // A bias relative to 0 has no value, so it is null, while the means are still given.
  EXPECT_TRUE(months[2].at("pbias").is_null());  // observed mean 0
  EXPECT_EQ(months[2].at("simulated_mean").as_double(), 1.0);
  // In a successful answer a pair is cut down to its id and label.
  EXPECT_EQ(json::write_compact(o.at("available_pairs")),
            R"([{"pair_id":"obs-sim-0","label":"Sub1 (observed) [m3/s] vs Sub1 [m3/s]"}])");
  // The same pair named explicitly gives the same answer.
  EXPECT_EQ(json::write_compact(monthly_bias(store_, id_, "obs-sim-0")), json::write_compact(o));
}

TEST_F(MonthlyBias, OnlyMonthsWithData) {
  write_output("Hydrographs.csv", daily_file(sys_days{2001y / March / 1}, sys_days{2001y / May / 31}, [](unsigned) {
                 return std::make_pair(std::string("1"), std::string("2"));
               }));
  auto o = monthly_bias(store_, id_, std::nullopt);
  std::vector<std::int64_t> months;
  for (const auto& m : o.at("months").as_array()) months.push_back(m.at("month").as_int64());
  // Months without rows are left out, not listed with n = 0.
  EXPECT_EQ(months, (std::vector<std::int64_t>{3, 4, 5}));
}

TEST_F(MonthlyBias, PairsThatCannotBeUsed) {
  write_output("Hydrographs.csv", "date,Sub1 [m3/s],Sub1 (observed) [m3/s]\n2001-01-01,1,2\n2001-01-02,2,3\n");
  for (std::optional<std::string_view> id :
       {std::optional<std::string_view>("obs-sim-9"), std::optional<std::string_view>("")}) {
    // The file itself has a usable pair; an id that is given but not listed must not fall back to
    // the default one.
    auto o = monthly_bias(store_, id_, id);
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"months", "available_pairs", "message"}));
    EXPECT_EQ(o.at("message"), "Need observed and simulated series for monthly bias.");
    // The pairs are listed whole here.
    ASSERT_EQ(o.at("available_pairs").as_array().size(), 1u);
    EXPECT_EQ(o.at("available_pairs").at(0).at("simulated_column"), "Sub1 [m3/s]");
  }
  // No observed series at all: no pair.
  write_output("Hydrographs.csv", "date,Sub1 [m3/s]\n2001-01-01,1\n");
  auto o = monthly_bias(store_, id_, std::nullopt);
  EXPECT_EQ(json::write_compact(o),
            R"({"months":[],"available_pairs":[],"message":"Need observed and simulated series for monthly bias."})");
  EXPECT_EQ(app_failure([&] { monthly_bias(store_, "nope", std::nullopt); }).first, 404);
}

TEST(TimestampMonth, DatePartForms) {
  struct Case {
    const char* stamp;
    std::optional<unsigned> month;
  };
  // The month is what stands between the first two dashes, or after the first when no other
  // follows. One digit or a leading plus is accepted; a value outside 1 to 12, a part without
  // digits or a number too large to hold gives no month, and no exception.
  const Case cases[] = {
      {"2001-03-15 00:00:00", 3u},
      {"2001-03-15T00:00:00", 3u},
      {"2001-3-15", 3u},
      {"2001-+3-15", 3u},
      {"2001-12", 12u},
      {"20010315", std::nullopt},
      {"2001-13-01", std::nullopt},
      {"2001-00-01", std::nullopt},
      {"2001--01", std::nullopt},
      {"2001-x3-01", std::nullopt},
      {"2001-99999999999999999999-01", std::nullopt},
      {"2001-+-01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp_month(c.stamp), c.month) << c.stamp;
}

TEST_F(MonthlyBias, FixtureRunOverTwelveMonths) {
  TOLVANE_REQUIRE_FIXTURES();
  use_run("Nith");
  auto o = monthly_bias(store_, id_, "obs-sim-1");
  EXPECT_EQ(o.at("pair_id"), "obs-sim-1");
  // The named pair is not the default obs-sim-0, and the list below still holds both pairs.
  EXPECT_EQ(o.at("observed_label"), "Sub43 (observed) [m3/s]");
  EXPECT_EQ(o.at("months").as_array().size(), 12u);
  EXPECT_EQ(o.at("available_pairs").as_array().size(), 2u);
}

}  // namespace
}  // namespace tolvane::testing

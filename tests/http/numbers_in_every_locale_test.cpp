// Numbers read and written the same in every locale: the window's process takes the user's
// language (setlocale(LC_ALL, "")), and a language that writes decimal commas must reach
// no engine file, report or message. Each case runs under French (Quebec) and German.
#include "calibration_support.hpp"
#include "run_support.hpp"
#include "core/decimal.hpp"
#include "core/file_env.hpp"
#include "services/model_runner/outcome.hpp"
#include "services/ostrich/exchange_files.hpp"
#include "services/ostrich/number_forms.hpp"
#include "services/report_documents/document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// The user's locale as the desktop process takes it from the environment.
class UserLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ::setenv("LC_ALL", GetParam(), 1);
    if (!std::setlocale(LC_ALL, "")) {
      ::unsetenv("LC_ALL");
      FAIL() << GetParam() << " is not installed here: scripts/install-deps.sh generates it.";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale should write decimal commas";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
  }
};

INSTANTIATE_TEST_SUITE_P(DecimalComma, UserLocale, ::testing::Values("fr_CA.UTF-8", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

TEST_P(UserLocale, NumberReadersAndWritersUseThePoint) {
  // Ostrich's values, and what is written for it.
  TempDir tmp;
  const fs::path values = tmp.path() / "params.txt";
  std::ofstream(values) << "0.4 130 2e-5\n";
  EXPECT_EQ(ostrich::read_values(files::env(), values, {{0, 1, {}}, {50, 300, {}}, {1e-7, 1e-3, "log"}}),
            (std::vector<double>{0.4, 130, 2e-5}));
  EXPECT_EQ(ostrich::exponent_form(-0.8125), "-8.125e-1");
  EXPECT_EQ(ostrich::cost_form(0.2), "2.000000000000e-1");
  EXPECT_EQ(ostrich::plain_decimal(0.05), "0.05");
  EXPECT_EQ(decimal::parse("2.5e-3"), 2.5e-3);

  // Report numbers and a chart's axis.
  struct Shown {
    double value;
    const char* text;
  };
  for (const Shown& s : {Shown{0.5, "0.500"}, Shown{1234.56, "1,234.6"}, Shown{123456, "123,456.0"},
                        Shown{2e-4, "2.000\u00d710\u207b\u2074"}})
    EXPECT_EQ(report_documents::format_number(s.value), s.text) << s.value;
  std::vector<std::string> labels;
  for (int i = 0; i <= 10; ++i) labels.push_back(std::to_string(i) + ".5");
  std::vector<report_documents::ChartSeries> series{{"a", report_documents::Values(11, 1.0)}};
  auto chart = report_documents::Chart::create("Curve", "x", "y", labels, series);
  ASSERT_TRUE(chart);
  std::vector<std::string> ticks;
  for (const auto& t : chart->x_ticks(6)) ticks.push_back(t.label);
  EXPECT_EQ(ticks, (std::vector<std::string>{"2", "4", "6", "8", "10"}));
  for (const auto& t : chart->y_ticks()) EXPECT_EQ(t.label.find(','), std::string::npos) << t.label;

  // A run's time limit in minutes.
  EXPECT_EQ(model_runner::time_limit_message(std::chrono::seconds(90)),
            "Stopped after 1.5 minutes: the run reached the time limit set in Settings \u2192 Simulation.");
}

// A calibration whose search Ostrich makes, through the real server with the stand-in
// Ostrich and Raven: every trial's values are read back as numbers.
TEST_P(UserLocale, OstrichCalibrationCompletes) {
  TOLVANE_REQUIRE_FIXTURES();
  TempDir tmp;
  TestServer server;
  const std::string project = open_model(server, tmp.path() / "models", "Salmon_GR4J", "salmon");
  use_raven_executable(server, stand_in_raven(tmp.path()));
  auto set = server.put_json("/api/settings/ostrich",
                             json::write_compact(boost::json::object{{"executable_path", TOLVANE_STAND_IN_OSTRICH}}));
  ASSERT_EQ(set.status, 200) << set.body;
  auto r = server.post_json("/api/calibration/start",
                            R"({"project_id":")" + project +
                                R"(","algorithm":"OSTRICH-DDS","max_iterations":4,)"
                                R"("parameters":[{"name":"MELT_FACTOR","lower":1,"upper":10},)"
                                R"({"name":"RAINSNOW_TEMP","lower":-3,"upper":3}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id(r.json().at("calibration_id").as_string());
  const auto end = wait_calibration_end(server, id);
  EXPECT_EQ(end.at("status"), "completed") << json::write_compact(end);
  EXPECT_EQ(calibration_history(server, id).size(), 4u);
}

}  // namespace
}  // namespace tolvane::testing

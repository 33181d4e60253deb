// The write lock of the data routes: writers wait for a running writer, readers and
// previews never do, and a writer that fails leaves the lock free.
#include "support/data_routes.hpp"

#include <chrono>
#include <future>
#include <mutex>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DataConcurrency = DataRoutes;

std::vector<FormPart> import_form(const std::string& name, const std::string& skiprows = "") {
  return {file_part(name, daily_flow_csv(10)), text_part("timestamp_col", "date"), text_part("value_col", "flow"),
          text_part("skiprows", skiprows)};
}

bool still_waiting(std::future<HttpResponse>& f) { return f.wait_for(400ms) == std::future_status::timeout; }

TEST_F(DataConcurrency, WritersWaitForARunningWriterWhileReadersAnswerAtOnce) {
  store_data_file("stored.csv", daily_flow_csv(10));
  std::unique_lock writer(*server_.state().write_lock);  // stands for a running import

  auto first = std::async(std::launch::async, [&] { return upload("/import", import_form("first.csv")); });
  auto second = std::async(std::launch::async, [&] { return upload("/import", import_form("second.csv")); });
  auto refused = std::async(std::launch::async, [&] { return upload("/import", import_form("third.csv", "x")); });

  EXPECT_EQ(upload("/parse-preview", {file_part("p.csv", daily_flow_csv(5))}).status, 200);
  EXPECT_EQ(upload("/normalize-preview", {file_part("05BB001_daily.csv", std::string(kHydrometricDaily))}).status, 200);
  EXPECT_EQ(get("/preview?file_name=stored.csv").status, 200);
  EXPECT_EQ(post("/quality-check", R"({"data_file":"stored.csv","timestamp_col":"date","value_col":"flow"})").status,
            200);
  // Options of the preparation are read before its lock: a bad one is answered at once.
  expect_detail(upload("/prepare-raven-input", {file_part("f.csv", daily_flow_csv(3)), text_part("subbasin_id", "x")}),
                400, "Invalid subbasin_id");

  EXPECT_TRUE(still_waiting(first));
  EXPECT_TRUE(still_waiting(second));
  // An import is read before it takes any lock: one whose options are refused is answered
  // while the writer still holds it.
  const bool refused_at_once = refused.wait_for(30s) == std::future_status::ready;
  EXPECT_FALSE(fs::exists(data_dir() / "first.csv"));
  EXPECT_FALSE(fs::exists(data_dir() / "second.csv"));

  writer.unlock();
  EXPECT_TRUE(refused_at_once) << "the refused import waited for the writer";
  expect_detail(refused.get(), 400, "Invalid skiprows");
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_TRUE(fs::exists(data_dir() / "first.csv"));
  EXPECT_TRUE(fs::exists(data_dir() / "second.csv"));
}

TEST_F(DataConcurrency, AttachesWaitForEachOtherWhileAQualityCheckDoesNot) {
  store_data_file("rain.csv", daily_flow_csv(10));
  std::unique_lock writer(*server_.state().write_lock);  // stands for a running writer

  auto attach = [&](const std::string& target) {
    return std::async(std::launch::async, [this, target] {
      return post("/attach-to-model", R"({"source_file":"rain.csv","target_name":")" + target + R"("})");
    });
  };
  auto first = attach("first");
  auto second = attach("second");
  EXPECT_EQ(post("/quality-check", R"({"data_file":"rain.csv","timestamp_col":"date","value_col":"flow"})").status,
            200);
  EXPECT_TRUE(still_waiting(first));
  EXPECT_TRUE(still_waiting(second));
  EXPECT_FALSE(fs::exists(model_dir() / "first.rvt"));
  EXPECT_FALSE(fs::exists(model_dir() / "second.rvt"));

  writer.unlock();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_TRUE(fs::exists(model_dir() / "first.rvt"));
  EXPECT_TRUE(fs::exists(model_dir() / "second.rvt"));
}

TEST_F(DataConcurrency, AWriterThatFailsReleasesTheLock) {
  auto failed = upload("/import", {file_part("bad.csv", daily_flow_csv(3)), text_part("value_col", "missing")});
  EXPECT_EQ(failed.status, 400) << failed.body;
  ASSERT_TRUE(server_.state().write_lock->try_lock());
  server_.state().write_lock->unlock();
  auto next = std::async(std::launch::async, [&] { return upload("/import", import_form("next.csv")); });
  ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(next.get().status, 200);
}

}  // namespace
}  // namespace tolvane::testing

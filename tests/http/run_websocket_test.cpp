// The run WebSocket against the real server, with the stand-in Raven.
#include "run_support.hpp"

#include "services/execution/execution_hub.hpp"
#include "services/execution/run_slots.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::json::object;
using Kind = WsEvent::Kind;

// Keeps the text frames in the order they came and leaves out pongs and the close. Each text must
// hold a JSON object: as_object() throws on anything else, which fails the test.
std::vector<object> texts_of(const std::deque<WsEvent>& events) {
  std::vector<object> out;
  for (const auto& e : events)
    if (e.kind == Kind::Text) out.push_back(boost::json::parse(e.text).as_object());
  return out;
}

// A log message carries the run's view under "execution" beside its "type", while a status message
// is the view itself. The result refers into `message`, so it may be used only while that lives.
const object& view_in(const object& message) {
  return message.contains("type") ? message.at("execution").as_object() : message;
}

class RunWebSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVANE_REQUIRE_FIXTURES();
    project_ = open_model(*server_, tmp_.path() / "models", "Irondequoit", "Irondequoit");
  }

  // A short linger, so that a finished run is dropped, and its sockets closed, soon after its last
  // message.
  static ServerConfig config() {
    ServerConfig c;
    c.run_linger = 300ms;
    return c;
  }

  std::unique_ptr<WsClient> follow(const std::string& id) const {
    return std::make_unique<WsClient>(server_->port(), "/api/execution/ws/" + id, server_->token());
  }

  // A run that stays queued until release(): the only run slot is taken by the test.
  std::string queued_run(const std::string& switches = "STAND_IN_RAVEN_DELAY_MS=20") {
    set_run_slots(*server_, 1);
    // The server runs in this process, so the test can take a slot from the same pool. With the
    // limit at 1, this must come before the start, or the run would begin at once instead of
    // queueing.
    held_ = run_sync(execution::shared_run_slots()->acquire(concurrency::CancelToken{}));
    EXPECT_TRUE(held_.has_value());
    auto view = start_run(*server_, start_body(project_, stand_in_raven(tmp_.path(), switches)));
    EXPECT_EQ(view.at("status"), "queued");
    return id_of(view);
  }
  // Giving the slot back lets the queued run start. A second call finds the optional empty and
  // does nothing, so TearDown may follow a test's own release.
  void release() { held_.reset(); }

  // Also reached when an ASSERT ends a test early, so the slot goes back while the server still
  // exists.
  void TearDown() override { release(); }

  TempDir tmp_;
  std::unique_ptr<TestServer> server_ = std::make_unique<TestServer>(config());
  std::string project_;
  std::optional<execution::RunSlot> held_;
};

TEST_F(RunWebSocket, FollowingALiveRunGivesItsViewThenEveryMessageThenTheEnd) {
  auto id = queued_run();
  // Joined while the run is still queued, so that no message of the run can be missed.
  auto ws = follow(id);
  auto first = ws->next();
  ASSERT_EQ(first.kind, Kind::Text);
  auto view = boost::json::parse(first.text).as_object();
  EXPECT_EQ(view.at("execution_id"), id.c_str());
  EXPECT_EQ(view.at("status"), "queued");
  EXPECT_EQ(view.at("queue_position"), 0u);

  release();
  auto events = ws->until_end(60s);
  ASSERT_EQ(events.back().kind, Kind::Close) << "the socket ends once the run is dropped";
  auto messages = texts_of(events);
  // At least the running view, one log message and the final view.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front().at("status"), "running");
  EXPECT_EQ(messages.front().at("progress"), 0.05);

  // Log messages in the order Raven printed them, progress never falling.
  std::vector<std::string> lines;
  double progress = 0.05;
  // The first and last messages are bare views and are checked apart: of 5 messages, the loop
  // takes 1, 2 and 3.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    const auto& m = messages[i];
    ASSERT_EQ(m.at("type"), "log") << json::write_compact(m);
    lines.emplace_back(m.at("line").as_string());
    double p = m.at("execution").at("progress").as_double();
    EXPECT_GE(p, progress);
    progress = p;
  }
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(progress, 0.95) << "the end-of-simulation line raises it to 0.95";

  const auto& last = messages.back();
  EXPECT_EQ(last.at("status"), "completed");
  EXPECT_EQ(last.at("progress"), 1.0);
  EXPECT_TRUE(last.at("kge").is_double()) << json::write_compact(last);
  EXPECT_EQ(last.at("metrics").at("NSE"), last.at("nse"));

  // The lines sent are the run's log after the command line the run began with.
  auto log = server_->get("/api/execution/" + id + "/logs").json().as_array();
  // Entry 0 of the log is the command line, which was never sent, so line i is compared with entry
  // i + 1.
  ASSERT_EQ(log.size(), lines.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(log[i + 1].at("message"), lines[i].c_str());
  EXPECT_EQ(server_->state().execution->channel_count(), 0u);
}

TEST_F(RunWebSocket, AFinishedRunGivesItsViewAndAnEmptyClose) {
  // The program's own linger: the run is first live and finished, then only stored.
  server_.reset();
  server_ = std::make_unique<TestServer>();
  project_ = open_model(*server_, tmp_.path() / "models-30s", "Irondequoit", "Irondequoit");
  auto id = id_of(start_run(*server_, start_body(project_, stand_in_raven(tmp_.path()))));
  auto final_view = wait_run_end(*server_, id);
  const auto& hub = server_->state().execution;
  // The order matters: the first pass needs the run still lingering, and the second ends that
  // linger for good.
  for (const char* stage : {"still live", "stored only"}) {
    SCOPED_TRACE(stage);
    if (std::string_view(stage) == "stored only") {
      hub->end_lingering();
      ASSERT_TRUE(hub->wait_idle(std::chrono::steady_clock::now() + 20s));
    }
    auto events = follow(id)->until_end(10s);
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0].kind, Kind::Text);
    auto view = boost::json::parse(events[0].text).as_object();
    EXPECT_EQ(view.at("status"), "completed");
    EXPECT_EQ(view.at("metrics"), final_view.at("metrics"));
    EXPECT_EQ(events[1].kind, Kind::Close);
    EXPECT_EQ(events[1].close_code, 0) << "a Close frame without status code";
    EXPECT_EQ(events[1].text, "");
    // Following a run that is only stored opens no channel; the one counted in the first pass is
    // the lingering run's own.
    EXPECT_EQ(hub->channel_count(), std::string_view(stage) == "still live" ? 1u : 0u);
  }
}

TEST_F(RunWebSocket, AnIdKnownNowhereIsRefusedWith404BeforeTheUpgradeAndLeavesNothing) {
  // The handshake is written out by hand because the plain client shows the status and body of the
  // refusal, where WsClient only throws.
  const Headers upgrade = {{"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  for (const char* id : {"no-such-run", "5f0e4a52-1111-4222-8333-444455556666"}) {
    SCOPED_TRACE(id);
    const auto r = server_->get(std::string("/api/execution/ws/") + id, upgrade);
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.body, R"({"detail":"Execution not found"})");
    EXPECT_THROW(follow(id), std::runtime_error);
  }
  // Neither the plain requests nor the refused clients may leave a channel or a run behind for an
  // unknown id.
  EXPECT_EQ(server_->state().execution->channel_count(), 0u);
  EXPECT_FALSE(server_->state().execution->has_live_runs());
}

TEST_F(RunWebSocket, WhatTheClientSendsChangesNothing) {
  // A queued run sends nothing of its own, so whatever arrives before release() would be an answer
  // to the client.
  auto id = queued_run();
  auto ws = follow(id);
  ASSERT_EQ(ws->next().kind, Kind::Text);
  EXPECT_TRUE(ws->send_text("ping"));
  EXPECT_TRUE(ws->send_text(R"({"type":"cancel"})"));
  EXPECT_TRUE(ws->ping());
  // The texts went out before the ping, so an immediate answer to either would probably show up
  // here in place of the pong.
  EXPECT_EQ(ws->next().kind, Kind::Pong) << "the protocol's ping is answered";
  EXPECT_EQ(ws->next(300ms).kind, Kind::Timeout) << "the text gets no answer";
  EXPECT_EQ(server_->get("/api/execution/" + id).json().at("status"), "queued");

  release();
  auto messages = texts_of(ws->until_end(60s));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().at("status"), "completed");
}

TEST_F(RunWebSocket, TwoSocketsGetTheSameMessagesAndOneClosingLeavesTheOther) {
  // The slower output leaves time for one socket to close while the run is still going.
  auto id = queued_run("STAND_IN_RAVEN_DELAY_MS=60");
  auto a = follow(id);
  auto b = follow(id);
  ASSERT_EQ(a->next().kind, Kind::Text);
  ASSERT_EQ(b->next().kind, Kind::Text);
  release();

  std::vector<std::string> seen_by_a;
  for (int i = 0; i < 3; ++i) {
    auto e = a->next();
    ASSERT_EQ(e.kind, Kind::Text);
    seen_by_a.push_back(e.text);
  }
  EXPECT_EQ(view_in(boost::json::parse(seen_by_a.back()).as_object()).at("status"), "running");
  a->close();
  // What was on its way may still have come in; then nothing.
  auto rest = a->until_end(5s);
  // The wait has to finish with the socket's end, not by running out of time.
  ASSERT_NE(rest.back().kind, Kind::Timeout);
  for (const auto& e : rest)
    if (e.kind == Kind::Text) seen_by_a.push_back(e.text);
  EXPECT_EQ(a->next(200ms).kind, Kind::Dropped);

  auto events = b->until_end(60s);
  std::vector<std::string> seen_by_b;
  for (const auto& e : events)
    if (e.kind == Kind::Text) seen_by_b.push_back(e.text);
  // The other socket must have received more, at least the final view. This is an ASSERT because
  // the prefix taken below would otherwise reach past the end: with 4 texts seen by the first, the
  // other's first 4 are compared.
  ASSERT_GT(seen_by_b.size(), seen_by_a.size());
  EXPECT_EQ(std::vector<std::string>(seen_by_b.begin(), seen_by_b.begin() + static_cast<long>(seen_by_a.size())), seen_by_a);
  EXPECT_EQ(boost::json::parse(seen_by_b.back()).at("status"), "completed");
  EXPECT_EQ(events.back().kind, Kind::Close);
}

TEST_F(RunWebSocket, OnlyWebSocketUpgradesReachTheSocket) {
  // The id is unknown too, yet the answer is 400 and not 404: the upgrade is checked before the
  // run is looked up.
  auto plain = server_->get("/api/execution/ws/anything");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");
  EXPECT_EQ(server_->request("POST", "/api/execution/ws/anything").status, 405);
}

}  // namespace
}  // namespace tolvane::testing

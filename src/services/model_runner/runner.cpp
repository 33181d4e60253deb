#include "services/raven_log/raven_errors.hpp"
#include "services/model_runner/runner.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/model_runner/blocking.hpp"
#include "services/model_runner/child_process.hpp"
#include "services/model_runner/env.hpp"
#include "services/model_reader/model_reader.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unicode/unistr.h>

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

namespace tolvane::model_runner {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using Descriptor = asio::posix::stream_descriptor;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);
// As large as a pipe's own buffer: a chatty child's output is taken in one read.
constexpr std::size_t kReadBuffer = 65536;
// A reader that did not fill its buffer lets the output gather this long before it reads
// again (see OutputPipe), so the log and the progress move in steps of at most this (20 a
// second is plenty for a log view; each step costs a few thread hand-offs). Once the child
// has exited it reads at once.
constexpr auto kGatherTime = std::chrono::milliseconds(50);
// Once Raven has exited, what it wrote is already in the pipes; this only bounds the wait
// for a helper it left running with our pipes open (the group is killed afterwards).
constexpr auto kPipeGrace = std::chrono::milliseconds(500);
constexpr std::string_view kSuppressedWarning =
    "Hydrograph output is turned off (:SuppressOutput in the .rvi), so there are no hydrographs to show.";

std::string lossy_text(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

std::string os_error_text(const std::system_error& e) { return AppError::io_from_errno(e.code().value()).text(); }

struct Event {
  enum class Kind { Lines, StreamEnded, Exited, WaitFailed, Cancelled, TimedOut, GraceOver };
  Kind kind;
  std::string text;                // the wait error
  std::vector<std::string> lines;  // the lines read together
  bool from_stderr = false;
};

// Everything the helper tasks of one run report to its supervising loop, in order.
class EventQueue {
 public:
  void push(Event e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    notify_.notify_all();
  }
  // Every event that is there, waiting for at least one.
  awaitable<std::deque<Event>> take_all() {
    while (true) {
      auto epoch = notify_.epoch();
      {
        std::lock_guard lock(mutex_);
        if (!events_.empty()) co_return std::exchange(events_, {});
      }
      co_await notify_.async_wait(epoch, use_awaitable);
    }
  }
  std::deque<Event> take_ready() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<Event> events_;
  concurrency::Notifier notify_;
};

using Queue = std::shared_ptr<EventQueue>;

// One output pipe of the child, read on the run's strand. Raven writes each progress line
// on its own (some 800 small writes in a half-second run), and a pipe watched by the
// reactor wakes the program for every one of them, whether a read is waiting or not. So
// the reactor watches the pipe only while the reader waits for output to begin; while
// output comes, the pipe is read directly every kGatherTime, and only a read that finds
// it empty hands it back to the reactor.
class OutputPipe {
 public:
  enum class Read { Some, Full, Empty, Ended };

  OutputPipe(asio::any_io_executor strand, int fd) : watch_(strand), timer_(strand), fd_(fd) {}
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() {
    if (fd_ >= 0) ::close(fd_);  // a pipe being watched is closed by the watch
  }

  // One read of what the pipe holds now, appended to `into`.
  Read read_into(std::vector<char>& buffer, std::string& into) {
    if (stopped_) return Read::Ended;
    while (true) {
      const auto n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n) == buffer.size() ? Read::Full : Read::Some;
      }
      if (n == 0) return Read::Ended;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Empty : Read::Ended;
    }
  }

  // Waits, through the reactor, until the pipe can be read; false once the run stops it.
  awaitable<bool> wait_readable() {
    if (stopped_) co_return false;
    boost::system::error_code ec;
    watch_.assign(fd_, ec);
    if (ec) co_return false;
    fd_ = -1;  // the watch holds it until it is released
    auto [wait_ec] = co_await watch_.async_wait(Descriptor::wait_read, tuple_awaitable);
    if (stopped_) co_return false;  // stop() closed the pipe through the watch
    fd_ = watch_.release();
    co_return !wait_ec;
  }

  // The pause between reads while output comes; none once the child has exited.
  awaitable<void> pause() {
    if (!gathering_ || stopped_) co_return;
    timer_.expires_after(kGatherTime);
    co_await timer_.async_wait(tuple_awaitable);
  }

  // The child has exited: what it wrote is read at once.
  void end_gathering() {
    gathering_ = false;
    timer_.cancel();
  }

  // Ends the reader, whatever it waits for, and closes the pipe.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    end_gathering();
    if (watch_.is_open()) {
      boost::system::error_code ignored;
      watch_.close(ignored);
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  Descriptor watch_;
  asio::steady_timer timer_;
  int fd_;
  bool gathering_ = true;
  bool stopped_ = false;
};

// The complete lines at the front of `pending`, taken out of it.
std::vector<std::string> take_lines(std::string& pending, raven_log::OutsideLineFilter& filter) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
    const std::string_view line = text::without_ending_cr(std::string_view(pending.data() + start, nl - start));
    // Raven's console quotes the lines it cannot read, of any file a redirect names.
    lines.push_back(filter.line(lossy_text(line)));
    start = nl + 1;
  }
  pending.erase(0, start);
  return lines;
}

// The read end of a pipe of the child's, none when the stream went elsewhere.
std::shared_ptr<OutputPipe> pipe_of(asio::any_io_executor strand, int fd) {
  return fd < 0 ? nullptr : std::make_shared<OutputPipe>(strand, fd);
}

awaitable<void> read_lines(std::shared_ptr<OutputPipe> pipe, Queue queue, bool from_stderr,
                           raven_log::OutsideFiles outside) {
  std::vector<char> buffer(kReadBuffer);
  std::string pending;
  raven_log::OutsideLineFilter filter(std::move(outside));
  while (true) {
    const auto read = pipe->read_into(buffer, pending);
    if (auto lines = take_lines(pending, filter); !lines.empty())
      queue->push({Event::Kind::Lines, {}, std::move(lines), from_stderr});
    if (read == OutputPipe::Read::Ended) break;  // end of stream, a read error, or stopped
    if (read == OutputPipe::Read::Empty) {
      auto waiting = pipe->wait_readable();
      if (!co_await std::move(waiting)) break;
    } else if (read == OutputPipe::Read::Some) {
      auto pausing = pipe->pause();
      co_await std::move(pausing);
    }
  }
  if (!pending.empty()) queue->push({Event::Kind::Lines, {}, {filter.line(lossy_text(pending))}, from_stderr});
  queue->push({Event::Kind::StreamEnded});
}

awaitable<void> watch_exit(std::shared_ptr<Descriptor> exit_fd, Queue queue) {
  auto [ec] = co_await exit_fd->async_wait(Descriptor::wait_read, tuple_awaitable);
  if (ec == asio::error::operation_aborted) co_return;
  if (ec) queue->push({Event::Kind::WaitFailed, ec.message()});
  else queue->push({Event::Kind::Exited});
}

// Stopped with its run, as every run that is not cancelled ends: without an exception.
awaitable<void> watch_cancel(concurrency::CancelToken cancel, Queue queue) {
  auto waiting = cancel.wait_cancelled();
  if (co_await std::move(waiting)) queue->push({Event::Kind::Cancelled});
}

awaitable<void> fire_after(std::shared_ptr<asio::steady_timer> timer, Queue queue, Event::Kind kind) {
  auto [ec] = co_await timer->async_wait(tuple_awaitable);
  if (!ec) queue->push({kind});
}

// What the supervising loop saw of one run.
struct Watch {
  bool cancelled = false;
  bool timed_out = false;
  bool exited = false;
  int open_streams = 2;
  std::optional<std::string> wait_error;
  std::optional<std::string> early_statement;

  bool stopping() const { return cancelled || timed_out; }
  bool finished() const { return wait_error || (exited && open_streams == 0); }
};

// The helper tasks of one run, all on the run's strand.
class RunTasks {
 public:
  RunTasks(asio::any_io_executor strand, ChildProcess& child)
      : strand_(strand),
        queue_(std::make_shared<EventQueue>()),
        out_(pipe_of(strand, child.release_stdout())),
        err_(pipe_of(strand, child.release_stderr())),
        exit_fd_(std::make_shared<Descriptor>(strand, child.release_exit_fd())),
        stop_(std::make_shared<asio::cancellation_signal>()),
        time_limit_(std::make_shared<asio::steady_timer>(strand)),
        grace_(std::make_shared<asio::steady_timer>(strand)) {}

  RunTasks(const RunTasks&) = delete;
  RunTasks& operator=(const RunTasks&) = delete;

  const Queue& queue() const { return queue_; }
  // The child's streams that come through pipes.
  int streams() const { return (out_ ? 1 : 0) + (err_ ? 1 : 0); }

  void start(const concurrency::CancelToken& cancel, std::optional<std::chrono::seconds> time_limit,
             const raven_log::OutsideFiles& outside) {
    if (out_) spawn(read_lines(out_, queue_, false, outside));
    if (err_) spawn(read_lines(err_, queue_, true, outside));
    spawn(watch_exit(exit_fd_, queue_));
    asio::co_spawn(strand_, watch_cancel(cancel, queue_),
                   asio::bind_cancellation_slot(stop_->slot(), [keep = stop_](std::exception_ptr) {}));
    if (time_limit) {
      time_limit_->expires_after(*time_limit);
      spawn(fire_after(time_limit_, queue_, Event::Kind::TimedOut));
    }
  }

  // The child has exited: what it wrote is read at once.
  void end_gathering() {
    if (out_) out_->end_gathering();
    if (err_) err_->end_gathering();
  }

  void start_grace() {
    grace_->expires_after(kPipeGrace);
    spawn(fire_after(grace_, queue_, Event::Kind::GraceOver));
  }

  // Ends every helper that is still waiting; lines read until now stay in the queue.
  void stop() {
    stop_->emit(asio::cancellation_type::terminal);
    time_limit_->cancel();
    grace_->cancel();
    if (out_) out_->stop();
    if (err_) err_->stop();
    boost::system::error_code ignored;
    exit_fd_->close(ignored);
  }

 private:
  void spawn(awaitable<void> task) { asio::co_spawn(strand_, std::move(task), asio::detached); }

  asio::any_io_executor strand_;
  Queue queue_;
  std::shared_ptr<OutputPipe> out_, err_;
  std::shared_ptr<Descriptor> exit_fd_;
  std::shared_ptr<asio::cancellation_signal> stop_;
  std::shared_ptr<asio::steady_timer> time_limit_, grace_;
};

void handle(Event& e, Watch& w, ChildProcess& child, RunTasks& tasks, const LineHandler& on_line) {
  switch (e.kind) {
    case Event::Kind::Lines:
      if (e.from_stderr)
        for (const auto& line : e.lines)
          if (!w.early_statement) w.early_statement = early_exit_statement(line);
      if (on_line) on_line(e.lines);
      break;
    case Event::Kind::StreamEnded: --w.open_streams; break;
    case Event::Kind::Exited:
      w.exited = true;
      tasks.end_gathering();
      if (w.open_streams > 0) tasks.start_grace();
      break;
    case Event::Kind::GraceOver: w.open_streams = 0; break;
    case Event::Kind::WaitFailed: w.wait_error = e.text; break;
    case Event::Kind::Cancelled:
      if (!w.stopping()) {
        w.cancelled = true;
        child.kill_tree();
      }
      break;
    case Event::Kind::TimedOut:
      if (!w.stopping()) {
        w.timed_out = true;
        child.kill_tree();
      }
      break;
  }
}

RunOutcome stopped_outcome(const Watch& w, const ExitStatus& status, std::optional<std::chrono::seconds> time_limit) {
  RunOutcome o;
  o.exited = status.exited;
  o.exit_code = status.exit_code;
  o.succeeded = false;
  if (w.cancelled) {
    o.error = "Cancelled";
    o.cancelled = true;
  } else {
    o.error = time_limit_message(time_limit.value_or(std::chrono::seconds(0)));
  }
  return o;
}

constexpr std::string_view kCannotFind = "Cannot find file ";

bool misses_a_file(const RunOutcome& o) { return o.error && o.error->find(kCannotFind) != std::string::npos; }

// Raven names a file it cannot open but not the line that named it: the line is added,
// from the files the run's .rvi reads.
void name_the_line(std::string& error, const fs::path& model_dir, const std::string& stem) {
  const auto at = error.find(kCannotFind);
  if (at == std::string::npos) return;
  const std::string name(text::trim(std::string_view(error).substr(at + kCannotFind.size())));
  if (name.empty()) return;
  const model_reader::Model model = model_reader::read(model_dir, stem + ".rvi");
  for (const model_reader::ModelFile& file : model.files) {
    if (!file.named_by || file.named_by->name != name) continue;
    const model_reader::Naming& naming = *file.named_by;
    error += " (named by " + naming.directive + " on line " + std::to_string(naming.line) + " of " +
             model.files[naming.file].label + ")";
    return;
  }
}

RunOutcome judge(const ExitStatus& status, const fs::path& model_dir, const std::string& stem,
                 const fs::path& output_dir, const std::optional<std::string>& early_statement,
                 const raven_log::OutsideFiles& outside) {
  RunOutcome o = evaluate_outcome(status.exited, status.exit_code, output_dir, early_statement, outside);
  if (o.error == kNoHydrographError && output_suppressed(model_dir, stem)) {
    o.error.reset();
    o.succeeded = true;
    o.warnings.emplace_back(kSuppressedWarning);
  }
  return o;
}

// Judging lists the output folder and reads Raven's errors log whole. With a log of usual
// size that is a few small reads, done on the run's strand: on a busy machine the two
// hand-offs to the blocking pool and back cost more than the reads. A large log is read
// on the pool.
constexpr std::uintmax_t kErrorsLogReadInPlace = 256 * 1024;

bool quick_to_judge(const fs::path& output_dir) {
  std::error_code ec;
  const auto size = fs::file_size(output_dir / "Raven_errors.txt", ec);
  return ec || size <= kErrorsLogReadInPlace;  // no log (or none to read) is quick too
}

awaitable<RunOutcome> supervise(ChildProcess child, fs::path model_dir, std::string stem, fs::path output_dir,
                                concurrency::CancelToken cancel, std::optional<std::chrono::seconds> time_limit,
                                LineHandler on_line, raven_log::OutsideFiles outside) {
  RunTasks tasks(co_await asio::this_coro::executor, child);
  tasks.start(cancel, time_limit, outside);
  Watch watch;
  watch.open_streams = tasks.streams();
  while (!watch.finished()) {
    auto events = co_await tasks.queue()->take_all();
    for (auto& e : events) handle(e, watch, child, tasks, on_line);
  }
  // Whatever Raven left behind in its group (a helper holding our pipes) ends with it.
  child.kill_tree();
  tasks.stop();
  for (auto& e : tasks.queue()->take_ready())
    if (e.kind == Event::Kind::Lines) handle(e, watch, child, tasks, on_line);

  ExitStatus status;
  try {
    status = child.reap();
  } catch (const std::system_error& e) {
    throw AppError::internal("Raven wait failed: " + os_error_text(e));
  }
  if (watch.wait_error) throw AppError::internal("Raven wait failed: " + *watch.wait_error);
  if (watch.stopping()) co_return stopped_outcome(watch, status, time_limit);
  RunOutcome outcome;
  if (quick_to_judge(output_dir)) {
    outcome = judge(status, model_dir, stem, output_dir, watch.early_statement, outside);
  } else {
    auto judged =
        on_blocking_pool([&] { return judge(status, model_dir, stem, output_dir, watch.early_statement, outside); });
    outcome = co_await std::move(judged);
  }
  if (!misses_a_file(outcome)) co_return outcome;
  // The model's files are read to find the line: on the pool.
  auto named = on_blocking_pool([&] {
    name_the_line(*outcome.error, model_dir, stem);
    return outcome;
  });
  co_return co_await std::move(named);
}

}  // namespace

RunOutcome judge_finished(bool exited, int exit_code, const fs::path& model_dir, const std::string& stem,
                          const fs::path& output_dir, const std::optional<std::string>& early_statement,
                          const raven_log::OutsideFiles& outside) {
  RunOutcome outcome = judge({exited, exit_code}, model_dir, stem, output_dir, early_statement, outside);
  if (misses_a_file(outcome)) name_the_line(*outcome.error, model_dir, stem);
  return outcome;
}

std::string output_argument(const fs::path& output_dir) {
  std::string text = lossy_text(output_dir.native());
  if (!text.ends_with('/') && !text.ends_with('\\')) text += '/';
  return text;
}

awaitable<RunOutcome> run_raven(std::string exe, fs::path model_dir, std::string stem, fs::path output_dir,
                                concurrency::CancelToken cancel, std::optional<std::chrono::seconds> time_limit,
                                LineHandler on_line, raven_log::OutsideFiles outside, Placement elsewhere) {
  files::env().make_folder(output_dir);
  if (elsewhere) {
    auto remote = elsewhere->run({std::move(exe), std::move(model_dir), std::move(stem), std::move(output_dir),
                                  std::move(cancel), std::move(on_line), std::move(outside)});
    co_return co_await std::move(remote);
  }

  ChildCommand command{exe, {stem, "-o", output_argument(output_dir)}, model_dir, engine_environment()};
  // Lines nobody keeps are not read: Raven's standard output goes to the null device, and
  // only standard error (its early-exit statement) comes through a pipe.
  command.discard_stdout = !on_line;
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::spawn(command));
  } catch (const std::system_error& e) {
    throw AppError::internal("Failed to start Raven (" + exe + "): " + os_error_text(e));
  }
  // The run's helpers and its loop share one strand, so that stopping them is safe.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Built before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
  auto body = supervise(std::move(*child), std::move(model_dir), std::move(stem), std::move(output_dir),
                        std::move(cancel), time_limit, std::move(on_line), std::move(outside));
  auto on_strand = asio::co_spawn(strand, std::move(body), use_awaitable);
  co_return co_await std::move(on_strand);
}

}  // namespace tolvane::model_runner

// The orchestrator end to end: events pushed into its queue, handlers installed through the
// configuration, and the ways the main task ends.
#include "varnel/varnel.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "core_support.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using varnel_events::Priority;
using testing::path_event;
using testing::paths_of;

class VarnelTest : public ::testing::Test {
 protected:
  // Records every batch; quits on a batch that holds the path "quit".
  VarnelTest()
      : handler_calls(std::make_shared<std::atomic<int>>(0)) {}

  std::function<Handler(Handler)> recording_handler() {
    return [calls = handler_calls](Handler handler) {
      calls->fetch_add(1);
      for (const auto& path : paths_of(*handler.events)) {
        if (path == "quit") handler.quit();
      }
      return handler;
    };
  }

  // Varnel::create must run inside the runtime: it spawns the main task.
  std::shared_ptr<Varnel> create() {
    auto created = runtime.block_on([](std::function<Handler(Handler)> handler)
                                        -> varnel_rt::Task<std::shared_ptr<Varnel>> {
      auto made = Varnel::create(std::move(handler));
      co_return made ? *made : nullptr;
    }(recording_handler()));
    EXPECT_TRUE(created);
    created->config->set_throttle(0ns);
    return created;
  }

  void send(const std::shared_ptr<Varnel>& varnel, const std::string& path,
            Priority priority = Priority::Normal) {
    ASSERT_TRUE(varnel->event_input().try_send(path_event(path), priority).has_value());
  }

  // The main task's result; a test failure when it does not end in time or ends abnormally.
  MainResult wait_for_end(const MainHandle& handle) {
    auto ended = runtime.block_on([](const MainHandle& handle) -> varnel_rt::Task<std::optional<MainResult>> {
      auto join = handle.join();
      auto patience = varnel_rt::sleep_for(testing::kPatience);
      auto winner = co_await varnel_rt::race(std::move(join), std::move(patience));
      if (winner.index() == 1 || !std::get<0>(winner)) co_return std::nullopt;
      co_return std::move(*std::get<0>(winner));
    }(handle));
    EXPECT_TRUE(ended.has_value()) << "the main task did not end";
    return ended ? std::move(*ended) : MainResult();
  }

  varnel_rt::Runtime runtime{2};
  std::shared_ptr<std::atomic<int>> handler_calls;
};

TEST_F(VarnelTest, QuitRequestEndsTheMainTaskGracefullyAndCancelsTheRest) {
  varnel_log::ScopedCapture capture;
  auto varnel = create();
  // A job started by the handler shows that the worker's tasks are cancelled at the end. The
  // test keeps a handle on the job, so its control queue stays open: only cancellation ends it.
  auto supervisor = std::make_shared<testing::SupervisorLog>();
  auto held = std::make_shared<std::optional<varnel_supervisor::Job>>();
  varnel->config->on_action([supervisor, held, inner = recording_handler()](Handler handler) {
    if (paths_of(*handler.events) == std::vector<std::string>{"job"}) {
      auto job = testing::start_job(supervisor);
      held->emplace(job.first);
      handler.new_jobs.emplace(Id{9, 1}, std::move(job));
    }
    return inner(std::move(handler));
  });
  // Handed over before the main task ran at all: the stored permit still starts it.
  const MainHandle handle = varnel->mainf();
  send(varnel, "job");
  ASSERT_TRUE(testing::eventually([&] { return supervisor->started.load(); }));
  send(varnel, "quit");
  EXPECT_TRUE(wait_for_end(handle).has_value());
  EXPECT_EQ(handler_calls->load(), 2);
  // Cancelled, not awaited by the main task: the job ends on its own right after.
  EXPECT_TRUE(testing::eventually([&] { return supervisor->ended.load(); }));

  const auto initialising = capture->find("initialising", "varnel::varnel");
  ASSERT_EQ(initialising.size(), 1u);
  EXPECT_EQ(initialising[0].field("version"), "3.0.1");
  EXPECT_EQ(initialising[0].field("pid"), std::to_string(::getpid()));
  EXPECT_TRUE(initialising[0].field("config")->starts_with("Config { change_signal: "));
  for (const char* message : {"creating main task", "done with setup", "notifying start lock",
                              "handing over main task handle", "waiting for start lock",
                              "starting main task", "action worker exited, ending varnel",
                              "main task graceful exit"}) {
    EXPECT_TRUE(capture->contains(message, "varnel::varnel")) << message;
  }
}

TEST_F(VarnelTest, QuitEndsTheMainTaskWhileAnotherTaskIsStuckInABlockingCall) {
  // The error handler stands for any call that cancellation cannot interrupt (the filesystem
  // source adding a large tree): the error hook's thread stays inside it until released.
  auto varnel = create();
  varnel->config->set_filterer(std::make_shared<testing::SteeredFilterer>());
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  varnel->config->on_error([entered, released](ErrorHook) {
    entered->set_value();
    released.wait();
  });
  const MainHandle handle = varnel->mainf();
  send(varnel, "fail");
  ASSERT_EQ(entered->get_future().wait_for(testing::kPatience), std::future_status::ready);
  send(varnel, "quit");
  EXPECT_TRUE(wait_for_end(handle).has_value());
  release->set_value();
}

TEST_F(VarnelTest, CriticalErrorSetByTheErrorHandlerEndsTheMainTaskWithIt) {
  varnel_log::ScopedCapture capture;
  auto varnel = create();
  varnel->config->set_filterer(std::make_shared<testing::SteeredFilterer>());
  varnel->config->on_error([](ErrorHook hook) {
    (void)hook.critical->set(CriticalError::external(make_dyn_error("boom")));
  });
  const MainHandle handle = varnel->mainf();
  send(varnel, "fail");
  const auto ended = wait_for_end(handle);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().display(), "external(critical): boom");
  const auto runtime_error = capture->find("runtime error", "varnel::varnel");
  ASSERT_EQ(runtime_error.size(), 1u);
  EXPECT_EQ(runtime_error[0].level, varnel_log::Level::Error);
  EXPECT_EQ(runtime_error[0].field("err"), "handler error while filtering: fail");
  EXPECT_EQ(capture->find("error handler output a critical error").at(0).field("crit"),
            "external(critical): boom");
  EXPECT_FALSE(capture->contains("main task graceful exit"));
}

TEST_F(VarnelTest, ErrorHandlerThatKeepsTheCellCannotStopTheLibrary) {
  varnel_log::ScopedCapture capture;
  auto varnel = create();
  varnel->config->set_filterer(std::make_shared<testing::SteeredFilterer>());
  auto kept = std::make_shared<std::vector<std::shared_ptr<CriticalCell>>>();
  varnel->config->on_error([kept](ErrorHook hook) {
    (void)hook.critical->set(CriticalError::external(make_dyn_error("ignored")));
    kept->push_back(hook.critical);
  });
  const MainHandle handle = varnel->mainf();
  send(varnel, "fail");
  ASSERT_TRUE(testing::eventually([&] { return capture->contains("error handler hook has an outstanding ref"); }));
  send(varnel, "quit");
  EXPECT_TRUE(wait_for_end(handle).has_value());
  EXPECT_EQ(capture->find("error handler hook has an outstanding ref").at(0).field("err"),
            "SetOnce(Some(External(\"ignored\")))");
}

// The filter turns "exit" into RuntimeError::Exit; the later events were collected into a batch
// with a long window that the exit request must cut off without delivering it.
class ExitFilterer final : public Filterer {
 public:
  void render(std::string& out) const override { out += "ExitFilterer"; }
  varnel_util::Expected<bool, RuntimeError> check_event(const varnel_events::Event& event,
                                                        Priority) const override {
    if (testing::path_of(event) == "exit") return varnel_util::unexpected(RuntimeError::exit());
    return true;
  }
};

TEST_F(VarnelTest, ExitRequestClosesTheQueueWithoutDeliveringWhatIsQueued) {
  varnel_log::ScopedCapture capture;
  auto varnel = create();
  varnel->config->set_throttle(1h);
  varnel->config->set_filterer(std::make_shared<ExitFilterer>());
  auto error_handler_calls = std::make_shared<std::atomic<int>>(0);
  varnel->config->on_error([error_handler_calls](ErrorHook) { error_handler_calls->fetch_add(1); });
  send(varnel, "exit", Priority::High);
  send(varnel, "late-1", Priority::Low);
  send(varnel, "late-2", Priority::Low);
  const MainHandle handle = varnel->mainf();
  EXPECT_TRUE(wait_for_end(handle).has_value());
  EXPECT_EQ(handler_calls->load(), 0);
  EXPECT_EQ(error_handler_calls->load(), 0);
  EXPECT_TRUE(varnel->event_input().is_closed());
  EXPECT_TRUE(capture->contains("got graceful exit request via runtime error, upgrading to crit"));
  EXPECT_TRUE(capture->contains("got graceful exit request via critical error, erasing the error"));
  EXPECT_TRUE(capture->contains("action worker exited, ending varnel"));
}

TEST_F(VarnelTest, HandlerFaultEndsTheLibraryWithTheFault) {
  varnel_log::ScopedCapture capture;
  auto varnel = create();
  varnel->config->on_action([](Handler) -> Handler { throw std::runtime_error("handler fault"); });
  const MainHandle handle = varnel->mainf();
  send(varnel, "a");
  auto ended = wait_for_end(handle);
  ASSERT_FALSE(ended.has_value());
  const auto* join = ended.error().get_if<CriticalError::MainTaskJoin>();
  ASSERT_NE(join, nullptr) << ended.error().display();
  EXPECT_TRUE(join->err.is_panic());
  EXPECT_NE(join->err.panic_message().find("handler fault"), std::string::npos);
  EXPECT_FALSE(capture->contains("main task graceful exit"));
  EXPECT_FALSE(capture->contains("action worker exited, ending varnel"));
}

TEST_F(VarnelTest, WithoutMainfTheMainTaskStaysBehindTheStartLock) {
  varnel_log::ScopedCapture capture;
  // On a single thread, a task queued once the main task has begun runs only after the main
  // task parked: had it passed the start lock, it would have logged its start by then.
  varnel_rt::Runtime one_thread(1);
  const auto varnel = one_thread.block_on([]() -> varnel_rt::Task<std::shared_ptr<Varnel>> {
    auto made = Varnel::create([](Handler handler) { return handler; });
    co_return made ? *made : nullptr;
  }());
  ASSERT_TRUE(varnel);
  ASSERT_TRUE(testing::eventually([&] { return capture->contains("waiting for start lock"); }));
  one_thread.block_on([]() -> varnel_rt::Task<void> { co_return; }());
  EXPECT_FALSE(capture->contains("starting main task"));
}

// Misuse of the library's interface gets a defined outcome instead of a crash or an exception.
struct MisuseCase {
  const char* name;
  std::function<void(Config&)> misuse;
  // The display of the error that creation fails with, or that the main task ends with; with
  // neither, the library works on: an event reaches the action handler and a quit ends it.
  std::optional<std::string> creation_error;
  std::optional<std::string> end_error;
};

TEST_F(VarnelTest, MisuseOfTheInterfaceHasADefinedOutcome) {
  const std::vector<MisuseCase> cases = {
      {"null filterer keeps every event", [](Config& config) { config.set_filterer(nullptr); },
       std::nullopt, std::nullopt},
      {"event queue of capacity 0", [](Config& config) { config.event_channel_size = 0; },
       "external(critical): event_channel_size must be at least 1", std::nullopt},
      {"error queue of capacity 0", [](Config& config) { config.error_channel_size = 0; },
       std::nullopt, "external(critical): error_channel_size must be at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.on_action(recording_handler());
    config.set_throttle(0ns);
    c.misuse(config);
    auto created = runtime.block_on([](Config config) -> varnel_rt::Task<varnel_util::Expected<std::shared_ptr<Varnel>, CriticalError>> {
      co_return Varnel::with_config(std::move(config));
    }(std::move(config)));
    if (c.creation_error) {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error().display(), *c.creation_error);
      continue;
    }
    ASSERT_TRUE(created.has_value());
    const std::shared_ptr<Varnel> varnel = *created;
    const int calls_before = handler_calls->load();
    const MainHandle handle = varnel->mainf();
    if (c.end_error) {
      const auto ended = wait_for_end(handle);
      ASSERT_FALSE(ended.has_value());
      EXPECT_EQ(ended.error().display(), *c.end_error);
      continue;
    }
    send(varnel, "kept");
    ASSERT_TRUE(testing::eventually([&] { return handler_calls->load() > calls_before; }));
    send(varnel, "quit");
    EXPECT_TRUE(wait_for_end(handle).has_value());
  }
}

TEST_F(VarnelTest, SecondMainfAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto varnel = create();
        const MainHandle first = varnel->mainf();
        const MainHandle second = varnel->mainf();
      },
      "Varnel::main was called twice");
}

// Runs `body` in a child process inside a user namespace of its own (its user mapped to root),
// whose inotify watch limit is `max_watches`, with at most `max_descriptors` open files: the
// kernel's limits are met without lowering anything for the rest of the machine. Returns the
// body's text, or nothing when user namespaces are not available here.
std::optional<std::string> run_with_limits(int max_watches, int max_descriptors,
                                           const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out = "unsupported";
    const auto write_file = [](const char* file, const std::string& text) {
      std::ofstream stream(file);
      stream << text << std::flush;
      return static_cast<bool>(stream);
    };
    const rlimit descriptors{static_cast<rlim_t>(max_descriptors), static_cast<rlim_t>(max_descriptors)};
    // The child is single-threaded, as a new user namespace requires.
    if (::unshare(CLONE_NEWUSER) == 0 && write_file("/proc/self/setgroups", "deny") &&
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
        write_file("/proc/sys/user/max_inotify_watches", std::to_string(max_watches)) &&
        ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
      out = body();
    }
    const ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    // Without destructors: the body's runtime may still have threads.
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t count;
  while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(count));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (out == "unsupported") return std::nullopt;
  return out;
}

// What the library saw: errors reported to the error handler, paths of the events delivered.
struct Observed {
  std::mutex mutex;
  std::vector<RuntimeError> errors;
  std::vector<std::string> paths;

  template <class Condition>
  bool eventually_holds(Condition condition) {
    return testing::eventually([&] {
      std::lock_guard lock(mutex);
      return condition();
    });
  }
};

TEST(VarnelLimits, WatchAndDescriptorLimitsAreReportedWithTheirKindAndWatchingGoesOn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the child starts threads after a fork of a threaded process";
#endif
  varnel_testing::TempDir tree;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 10; ++c) tree.mkdir(std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c));
    }
  }
  const auto result = run_with_limits(100, 64, [&]() -> std::string {
    auto observed = std::make_shared<Observed>();
    varnel_rt::Runtime runtime(2);
    auto created = runtime.block_on([](std::shared_ptr<Observed> observed)
                                        -> varnel_rt::Task<std::shared_ptr<Varnel>> {
      auto made = Varnel::create([observed](Handler handler) {
        std::lock_guard lock(observed->mutex);
        for (const auto& event : *handler.events) {
          for (const auto& tag : event.tags) {
            if (const auto* path = tag.get_if<varnel_events::Tag::Path>()) {
              observed->paths.push_back(path->path.string());
            }
          }
        }
        return handler;
      });
      co_return made ? *made : nullptr;
    }(observed));
    if (!created) return "not created";
    created->config->on_error([observed](ErrorHook hook) {
      std::lock_guard lock(observed->mutex);
      observed->errors.push_back(std::move(hook.error));
    });
    created->config->set_throttle(0ns);
    created->config->set_pathset({tree.path()});
    MainHandle handle = created->mainf();

    std::string out;
    const bool limit_reported = observed->eventually_holds([&] {
      for (const auto& error : observed->errors) {
        const auto* fs_error = error.get_if<RuntimeError::FsWatcher>();
        if (fs_error && fs_error->err.source_error().kind.is<ostrel::ErrorKind::MaxFilesWatch>()) {
          return true;
        }
      }
      return false;
    });
    out += limit_reported ? "watch limit reported" : "no watch limit error";
    // What was watched before the limit still reports changes; the root comes first in the walk.
    const std::string probe = (tree / "probe").string();
    int attempt = 0;
    const bool still_watching = observed->eventually_holds([&] {
      if (std::find(observed->paths.begin(), observed->paths.end(), probe) != observed->paths.end()) return true;
      if (++attempt % 100 == 1) tree.write("probe", std::to_string(attempt));
      return false;
    });
    out += still_watching ? ", root still watched" : ", root not watched";
    out += handle.is_finished() ? ", library ended" : ", library running";
    return out;
  });
  if (!result) GTEST_SKIP() << "user namespaces are not available";
  EXPECT_EQ(*result, "watch limit reported, root still watched, library running");
}

}  // namespace
}  // namespace varnel

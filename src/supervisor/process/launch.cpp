#include "supervisor/process/launch.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/os_error.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "supervisor/process/child_watch.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/monitor.h"
#include "supervisor/process/reader.h"
#include "supervisor/process/server_log.h"
#include "supervisor/process/signals.h"

namespace tarnwick::supervisor {
namespace {

using platform::ChildProcess;
using platform::UniqueFd;

// Why no server was started: the failure kind and the detail shown with it.
struct LaunchFailure {
  Failure kind;
  std::string detail;
};

// A started server and the shell's end of its standard error.
struct Spawned {
  ChildProcess child;
  UniqueFd stderr_read;
};

// The server child, its standard error on a pipe of its own: the reader
// copies both streams into `log`, which this launch begins.
std::expected<Spawned, LaunchFailure> spawn_server(const Located& executable,
                                                   const std::filesystem::path& data_root,
                                                   ServerLog& log) {
  const auto failed = [](Failure kind, std::string detail) {
    return std::unexpected(LaunchFailure{kind, std::move(detail)});
  };
  if (!executable) return failed(Failure::MissingExecutable, executable.error());
  const std::filesystem::path& exe = *executable;

  if (auto began = log.begin_launch(); !began) {
    return failed(Failure::LogUnavailable, failure_text("打开日志", log.path(), began.error()));
  }
  auto errors = platform::make_pipe();
  if (!errors) {
    return failed(Failure::SpawnRefused, failure_text("创建服务输出管道", errors.error().text()));
  }

  const std::string args[] = {data_root.native(), "--mode", "desktop"};
  auto spawned = ChildProcess::spawn(exe, args, errors->write.get());
  if (!spawned) {
    const auto& err = spawned.error();
    const Failure kind = err.not_found()           ? Failure::MissingExecutable
                         : err.permission_denied() ? Failure::NotExecutable
                                                   : Failure::SpawnRefused;
    return failed(kind, failure_text("启动", exe, err.text()));
  }
  // The shell's copy of the write end closes here; the child keeps its own.
  return Spawned{std::move(*spawned), std::move(errors->read)};
}

// Makes `child` the current one in a fresh state; the new generation.
std::uint64_t adopt_child(Supervisor& supervisor, std::shared_ptr<ChildProcess> child,
                          std::shared_ptr<ChildWatch> watch) {
  std::shared_ptr<ChildProcess> replaced;
  const std::uint64_t generation = supervisor.locked([&](Inner& in) {
    in.generation += 1;
    in.exited = false;
    in.phase = Phase::Starting;
    in.status = std::string(kStartingHeadline);
    in.detail.reset();
    in.bootstrap_url.reset();
    in.login_url.reset();
    in.addr.reset();
    in.bind_failure.reset();
    in.failure.reset();
    // Callers empty it with kill_child first; should one not have, the old
    // handle is dropped below, which kills and reaps that server.
    replaced = std::exchange(in.child, child);
    in.watch = std::move(watch);
    // Under the lock with the child it names, so a kill of the current child
    // on another thread never clears it for a server it did not stop.
    CHILD_PID.exchange(static_cast<std::int32_t>(child->pid()));
    in.started_at = std::chrono::steady_clock::now();
    return in.generation;
  });
  replaced.reset();
  return generation;
}

}  // namespace

void start_now(const Supervisor::Ptr& supervisor) {
  if (termination_under_way()) return;  // the shell is ending

  std::optional<LaunchFailure> failure;
  ServerOutput output;
  auto watch = std::make_shared<ChildWatch>();
  std::uint64_t generation = 0;
  {
    // Until adopt_child publishes the pid, the signal handler could not kill
    // this server; on macOS nothing else would (no parent-death signal).
    DeferTermination deferred;
    auto spawned = spawn_server(supervisor->executable(), supervisor->config().data_root,
                                supervisor->server_log());
    if (spawned) {
      output.out = spawned->child.take_stdout();
      output.err = std::move(spawned->stderr_read);
      generation = adopt_child(*supervisor,
                               std::make_shared<ChildProcess>(std::move(spawned->child)), watch);
    } else {
      failure = std::move(spawned.error());
    }
  }
  if (failure) {
    supervisor->set_state(Phase::Failed, "启动失败", std::move(failure->detail));
    supervisor->set_failure(failure->kind);
    report(*supervisor, [](Reporter& r, const ServerView& v) { r.stopped(v); });
    return;
  }

  if (output.out || output.err) {
    spawn_reader(supervisor->server_log(), supervisor, generation, std::move(output), watch);
  } else {
    watch->output_ended();  // nothing to read: exit handling need not wait
  }
  // The first probe need not wait for the report (the splash is built
  // there); what the threads post runs on this thread after the report.
  spawn_monitor(supervisor, generation, watch);
  report(*supervisor, [](Reporter& r, const ServerView& v) { r.starting(v); });
}

}  // namespace tarnwick::supervisor

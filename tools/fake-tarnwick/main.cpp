// fake-tarnwick: the stand-in server for the demo and for the tests.
//
// Command line: tarnwick <data_root> --mode desktop   (what the shell passes)
//
// Records, appended one line each, in the state directory ($FAKE_TARNWICK_STATE_DIR,
// else the data root):
//   fake-pids.log       its pid, written at start
//   fake-args.log       its arguments after the program name, tab-separated
//   fake-requests.log   every HTTP request line: "<METHOD> <path+query>"
//
// Steered by $FAKE_TARNWICK_SCRIPT, steps separated by ";" and run in order
// (surrounding blanks of a step are ignored), each one entry of kSteps below:
// clang-format off
//   listen              listen on 127.0.0.1:0, print "tarnwick: listening addr=HOST:PORT"
//   listen6             the same on [::1]:0
//   listen=HOST:PORT    listen there; if the bind fails, print
//                       "tarnwick: bind-failed addr=HOST:PORT
//                       kind=addr-in-use|permission-denied|bind-error" and exit 1
//   health=CODE         status of GET /api/health (default 200)
//   health-delay=MS     delay before answering /api/health (default 0)
//   say=TEXT            print TEXT and a line feed on stdout
//   print=TEXT          print TEXT without a line feed
//   err=TEXT            print TEXT and a line feed on stderr
//   bind-failed=FIELDS  print "tarnwick: bind-failed FIELDS" (just "tarnwick: bind-failed"
//                       when empty)
//   spam=N              print N ordinary log lines "fake tarnwick log line I/N"
//   secret-spam=N       print N one-time link lines, bootstrap and desktop-login by turns
//   flood=N             print N MiB of ordinary lines "fake tarnwick flood line I" (whole
//                       lines, in writes of about 64 KiB)
//   flood-events=N      the same as lines of an event no one handles, "tarnwick: progress
//                       line=I"
//   flood-err=N         the same on stderr, as "fake tarnwick stderr flood line I"
//   sleep=MS            sleep
//   mark=NAME           append "NAME MS" to fake-marks.log (MS: the monotonic clock in ms)
//   hold=NAME           mark "held:NAME", then wait until fake-release-NAME exists in the
//                       state directory (a test's signal to go on)
//   mark-requests       from then on mark "request" as each request but a health probe
//                       arrives, and "healthy" once each healthy answer to one is sent
//   await=PATH          wait until a request whose path starts with PATH has arrived
//   exit=CODE           exit with CODE
//   signal=NUM          die by signal NUM
//   wait                keep serving until killed
//   silent              never announce anything, just wait until killed
//   first=N             the steps after it run only in the first N starts (as counted in
//                       fake-pids.log); later starts keep serving instead
//   basic-auth=USER:PASSWORD  what /protected accepts (default demo:tarnwick-demo)
// clang-format on
// The script ending without exit, signal, wait or silent exits with status 0.
// In TEXT and FIELDS: {addr} (the listening address, "?" before listen),
// {token} (a fresh random hex token), {pid}, {data_root}; escapes \n \r \t \\ \xHH.
//
// Without a script: the demo. It listens, prints a first-start link unless an
// earlier run's setup was completed ("fake-setup-done" in the state directory),
// prints "tarnwick: bootstrap-consumed" once /setup has been requested, then a
// desktop-login link and a few log lines, and serves a console page until killed.
//
// Every line is written with one write(), unbuffered. The server dies with its
// parent: the death signal on Linux, and a watch on the parent pid everywhere;
// not with FAKE_TARNWICK_OUTLIVE_PARENT=1, like a server that does neither.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "handshake.h"
#include "server.h"
#include "sign_in.h"

namespace fake_tarnwick {
namespace {

struct Context {
  std::string data_root;
  std::string state_dir;
  std::string addr;  // empty before listen
  HttpServer* server = nullptr;
};

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void out_line(std::string line) {
  line.push_back('\n');
  write_all(STDOUT_FILENO, line);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string expand(std::string_view text, const Context& ctx) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
          out += '\\';
          break;
        case 'x':
          if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
          } else {
            out += "\\x";
          }
          break;
        default:
          out += '\\';
          out += e;
      }
      continue;
    }
    if (c == '{') {
      const auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        const auto name = text.substr(i + 1, close - i - 1);
        bool known = true;
        if (name == "addr")
          out += ctx.addr.empty() ? "?" : ctx.addr;
        else if (name == "token")
          out += random_token();
        else if (name == "pid")
          out += std::to_string(::getpid());
        else if (name == "data_root")
          out += ctx.data_root;
        else
          known = false;
        if (known) {
          i = close;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

long number(const std::string& step, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0) {
    write_all(STDERR_FILENO, "fake-tarnwick: bad number in step: " + step + "\n");
    std::_Exit(2);
  }
  return n;
}

long count_lines(const std::string& path) {
  long lines = 0;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
    std::fclose(file);
  }
  return lines;
}

[[noreturn]] void wait_forever() {
  while (true) ::pause();
}

HttpServer& server(Context& ctx) {
  if (!ctx.server) ctx.server = new HttpServer(ctx.state_dir);  // lives until the process ends
  return *ctx.server;
}

void do_listen(Context& ctx, const std::string& host, std::uint16_t port, bool ipv6,
               bool report_bind) {
  BindError error;
  auto addr = server(ctx).listen(host, port, ipv6, error);
  if (!addr) {
    if (report_bind) {
      const char* kind = error.err == EADDRINUSE                       ? "addr-in-use"
                         : (error.err == EACCES || error.err == EPERM) ? "permission-denied"
                                                                       : "bind-error";
      out_line("tarnwick: bind-failed addr=" + error.addr + " kind=" + kind);
    }
    write_all(STDERR_FILENO, "fake-tarnwick: cannot listen on " + error.addr + ": " +
                                 std::strerror(error.err) + "\n");
    std::_Exit(1);
  }
  ctx.addr = *addr;
  out_line("tarnwick: listening addr=" + ctx.addr);
}

// At least `bytes` of numbered lines, ending with a whole line.
void flood(int fd, std::string_view prefix, std::uint64_t bytes) {
  std::string batch;
  std::uint64_t sent = 0;
  for (std::uint64_t i = 1; sent < bytes; ++i) {
    batch += prefix;
    batch += std::to_string(i);
    batch += '\n';
    if (batch.size() >= 64 * 1024) {
      sent += batch.size();
      write_all(fd, batch);
      batch.clear();
    }
  }
  write_all(fd, batch);
}

// One step of a script: "NAME" or "NAME=VALUE".
struct Step {
  std::string text;  // the whole step, for messages
  std::string value;
  bool has_value = false;
  long number() const { return fake_tarnwick::number(text, value); }
};

struct StepKind {
  std::string_view name;
  void (*run)(Context&, const Step&);
};

const StepKind kSteps[] = {
    {"listen",
     [](Context& ctx, const Step& step) {
       if (!step.has_value) return do_listen(ctx, "127.0.0.1", 0, false, false);
       const auto colon = step.value.rfind(':');
       if (colon == std::string::npos) {
         write_all(STDERR_FILENO, "fake-tarnwick: listen wants HOST:PORT: " + step.text + "\n");
         std::_Exit(2);
       }
       std::string host = step.value.substr(0, colon);
       const bool ipv6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
       if (ipv6) host = host.substr(1, host.size() - 2);
       do_listen(ctx, host,
                 static_cast<std::uint16_t>(
                     fake_tarnwick::number(step.text, step.value.substr(colon + 1))),
                 ipv6, true);
     }},
    {"listen6", [](Context& ctx, const Step&) { do_listen(ctx, "::1", 0, true, false); }},
    {"health", [](Context& ctx,
                  const Step& step) { server(ctx).set_health(static_cast<int>(step.number())); }},
    {"health-delay",
     [](Context& ctx, const Step& step) {
       server(ctx).set_health_delay(std::chrono::milliseconds(step.number()));
     }},
    {"say", [](Context& ctx, const Step& step) { out_line(expand(step.value, ctx)); }},
    {"print",
     [](Context& ctx, const Step& step) { write_all(STDOUT_FILENO, expand(step.value, ctx)); }},
    {"err", [](Context& ctx,
               const Step& step) { write_all(STDERR_FILENO, expand(step.value, ctx) + "\n"); }},
    {"bind-failed",
     [](Context& ctx, const Step& step) {
       const std::string fields = expand(step.value, ctx);
       out_line(fields.empty() ? "tarnwick: bind-failed" : "tarnwick: bind-failed " + fields);
     }},
    {"spam",
     [](Context&, const Step& step) {
       const long n = step.number();
       for (long i = 1; i <= n; ++i)
         out_line("fake tarnwick log line " + std::to_string(i) + "/" + std::to_string(n));
     }},
    {"secret-spam",
     [](Context& ctx, const Step& step) {
       const long n = step.number();
       const std::string addr = ctx.addr.empty() ? "?" : ctx.addr;
       for (long i = 1; i <= n; ++i) {
         if (i % 2 == 1)
           out_line("tarnwick: bootstrap url=http://" + addr + "/setup?token=secret" +
                    std::to_string(i));
         else
           out_line("tarnwick: desktop-login url=http://" + addr + "/login?token=secret" +
                    std::to_string(i));
       }
     }},
    {"flood",
     [](Context&, const Step& step) {
       flood(STDOUT_FILENO, "fake tarnwick flood line ",
             static_cast<std::uint64_t>(step.number()) << 20);
     }},
    {"flood-events",
     [](Context&, const Step& step) {
       flood(STDOUT_FILENO,
             "tarnwick: progress line=", static_cast<std::uint64_t>(step.number()) << 20);
     }},
    {"flood-err",
     [](Context&, const Step& step) {
       flood(STDERR_FILENO, "fake tarnwick stderr flood line ",
             static_cast<std::uint64_t>(step.number()) << 20);
     }},
    {"sleep",
     [](Context&, const Step& step) {
       std::this_thread::sleep_for(std::chrono::milliseconds(step.number()));
     }},
    {"await", [](Context& ctx, const Step& step) { server(ctx).await_request(step.value); }},
    {"exit", [](Context&, const Step& step) { std::_Exit(static_cast<int>(step.number())); }},
    {"signal",
     [](Context&, const Step& step) {
       const int sig = static_cast<int>(step.number());
       ::signal(sig, SIG_DFL);
       sigset_t set;
       sigemptyset(&set);
       sigaddset(&set, sig);
       ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
       ::raise(sig);
       std::_Exit(128 + sig);
     }},
    {"basic-auth", [](Context&, const Step& step) { set_basic_credentials(step.value); }},
    {"wait", [](Context&, const Step&) { wait_forever(); }},
    {"silent", [](Context&, const Step&) { wait_forever(); }},
    {"mark", [](Context&, const Step& step) { mark(step.value); }},
    {"mark-requests", [](Context& ctx, const Step&) { server(ctx).mark_requests(); }},
    {"hold", [](Context&, const Step& step) { hold(step.value); }},
    {"first",
     [](Context& ctx, const Step& step) {
       // This start's own pid is already counted.
       if (count_lines(ctx.state_dir + "/fake-pids.log") > step.number()) wait_forever();
     }},
};

void run_step(Context& ctx, const std::string& text) {
  const auto eq = text.find('=');
  Step step{text, eq == std::string::npos ? std::string() : text.substr(eq + 1),
            eq != std::string::npos};
  const std::string_view name = std::string_view(text).substr(0, eq);
  for (const auto& kind : kSteps) {
    if (kind.name == name) return kind.run(ctx, step);
  }
  write_all(STDERR_FILENO, "fake-tarnwick: unknown step: " + text + "\n");
  std::_Exit(2);
}

void run_demo(Context& ctx) {
  do_listen(ctx, "127.0.0.1", 0, false, false);
  out_line("tarnwick: desktop mode, data root " + ctx.data_root);
  const std::string marker = ctx.state_dir + "/fake-setup-done";
  if (::access(marker.c_str(), F_OK) != 0) {
    out_line("tarnwick: bootstrap url=http://" + ctx.addr + "/setup?token=" + random_token());
    server(ctx).await_request("/setup");
    append_line(marker, "done");
    out_line("tarnwick: bootstrap-consumed");
  }
  out_line("tarnwick: desktop-login url=http://" + ctx.addr + "/login?token=" + random_token());
  out_line("fake tarnwick: console ready at http://" + ctx.addr + "/");
  out_line("fake tarnwick: this is a stand-in server; it only serves a demo page");
  wait_forever();
}

// Ends this process when the parent goes away, where no death signal exists.
void watch_parent() {
  const pid_t parent = ::getppid();
  std::thread([parent] {
    while (true) {
      if (::getppid() != parent) std::_Exit(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }).detach();
}

}  // namespace
}  // namespace fake_tarnwick

int main(int argc, char** argv) {
  using namespace fake_tarnwick;
  // Set when a test must see that the shell alone stops the server.
  const char* outlive = std::getenv("FAKE_TARNWICK_OUTLIVE_PARENT");
  if (!outlive || std::string_view(outlive) != "1") {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    watch_parent();
  }

  Context ctx;
  ctx.data_root = argc > 1 ? argv[1] : ".";
  const char* state = std::getenv("FAKE_TARNWICK_STATE_DIR");
  ctx.state_dir = state && *state ? state : ctx.data_root;

  set_handshake_dir(ctx.state_dir);
  append_line(ctx.state_dir + "/fake-pids.log", std::to_string(::getpid()));
  std::string args;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += '\t';
    args += argv[i];
  }
  append_line(ctx.state_dir + "/fake-args.log", args);

  const char* script = std::getenv("FAKE_TARNWICK_SCRIPT");
  if (!script || !*script) {
    run_demo(ctx);
    return 0;
  }
  std::string_view rest(script);
  while (true) {
    const auto semi = rest.find(';');
    const std::string step = trim(rest.substr(0, semi));
    if (!step.empty()) run_step(ctx, step);
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  std::_Exit(0);
}

/*
 * Turns the text files of /proc into memory and CPU figures for a process and its descendants.
 * Small readers fetch and parse one file each; process_tree walks the lists of children, and
 * tree_memory, tree_cpu_ms and TreeWatch all start from the pids it returns. Processes and threads
 * may end between two reads, so an unreadable file becomes an empty string or nullopt, and the
 * tree readings skip that entry and go on. TreeWatch repeats the walk on its own thread and on its
 * callers', merging the results under one mutex.
 */
#include "proc_mem.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

namespace bench {
namespace {

std::string proc_path(pid_t pid, const std::string& leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Reads to the end of the stream instead of asking for the size first, because /proc files report
// a size of 0. A file that cannot be opened gives an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "Name:   1234 kB" lines of status and smaps files, in MiB.
std::optional<double> kib_field(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The name is matched as a prefix, so callers include the colon. strtod skips the blanks and
    // stops at the unit: "VmRSS:  204800 kB" gives 204800 / 1024 = 200 MiB.
    if (line.starts_with(name)) return std::strtod(line.c_str() + name.size(), nullptr) / 1024.0;
  }
  return std::nullopt;
}

// A directory that cannot be opened gives an empty list, so a process that has just ended simply
// appears to have no threads.
std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

// The scheduler's sum_exec_runtime, finer than the clock ticks of stat
// (10 ms, too coarse for a minute of idle).
std::optional<double> thread_cpu_ms(pid_t pid, const std::string& tid) {
  std::istringstream in(read_all(proc_path(pid, "task/" + tid + "/sched")));
  std::string line;
  while (std::getline(in, line)) {
    // The value follows the colon and is already in milliseconds. A missing file or line gives
    // nullopt, not 0, so the thread is left out of the reading.
    if (line.starts_with("se.sum_exec_runtime")) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return std::strtod(line.c_str() + colon + 1, nullptr);
    }
  }
  return std::nullopt;
}

}  // namespace

// Walks depth first with a list of its own instead of recursion. An excluded process is dropped
// before its children are read, which is what removes its whole subtree. The kernel cuts comm to
// 15 characters, so a longer `excluded_comm` would match nothing. The result is empty if the root
// has gone or is itself excluded.
std::vector<pid_t> process_tree(pid_t root, const std::string& excluded_comm) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    std::string comm = read_all(proc_path(pid, "comm"));
    if (comm.empty()) continue;  // gone
    if (comm.back() == '\n') comm.pop_back();
    if (comm == excluded_comm) continue;
    out.push_back(pid);
    // The kernel lists a child under the thread that created it, so reading the main thread alone
    // would miss children.
    for (const auto& tid : directory_names(proc_path(pid, "task"))) {
      std::istringstream children(read_all(proc_path(pid, "task/" + tid + "/children")));
      for (pid_t child; children >> child;) todo.push_back(child);
    }
  }
  return out;
}

namespace {

// The "--type=" argument, with the utility sub-type; "main" without one.
std::string process_type(pid_t pid) {
  const std::string cmdline = read_all(proc_path(pid, "cmdline"));
  if (cmdline.empty()) return "";  // gone, or a zombie
  std::string type, sub_type;
  // Arguments end at a NUL, or at a blank where the process has rewritten its
  // title into one string (the web engine's helpers do, at times).
  for (std::size_t start = 0; start < cmdline.size();) {
    // The explicit length 2 makes the NUL one of the separators; a plain literal would end before
    // it. The last argument may have no separator after it, and min then turns npos into the end
    // of the text.
    const auto end =
        std::min(cmdline.find_first_of(std::string_view("\0 ", 2), start), cmdline.size());
    const std::string_view arg(cmdline.data() + start, end - start);
    // 7 and 19 are the lengths of the two prefixes. "--type=utility" with "--utility-sub-type=x"
    // comes out as "utility:x".
    if (arg.starts_with("--type=")) type = arg.substr(7);
    if (arg.starts_with("--utility-sub-type=")) sub_type = arg.substr(19);
    start = end + 1;
  }
  if (type.empty()) return "main";
  return sub_type.empty() ? type : type + ":" + sub_type;
}

pid_t parent_of(pid_t pid) {
  const std::string text = read_all(proc_path(pid, "stat"));
  // The name in parentheses may itself contain blanks or a ')', so the fields are counted from the
  // last one. "12 (a b) S 7" leaves "S 7": state S, parent 7. Unreadable text gives 0.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  long ppid = 0;
  return rest >> state >> ppid ? static_cast<pid_t>(ppid) : 0;
}

}  // namespace

std::string process_role(pid_t pid) {
  std::string type = process_type(pid);
  // The parent tells the two apart: a zygote started by the main process stays "zygote", one
  // forked by another zygote is a renderer. With an unknown parent, pid 0, there is no command
  // line to read and the role stays "zygote".
  if (type == "zygote" && process_type(parent_of(pid)) == "zygote") return "renderer";
  return type;
}

std::optional<MemoryStatus> memory_status(pid_t pid) {
  const std::string text = read_all(proc_path(pid, "status"));
  auto hwm = kib_field(text, "VmHWM:");
  auto rss = kib_field(text, "VmRSS:");
  // A zombie still has a status file but no memory lines in it, so it gives nullopt like a process
  // that has gone.
  if (!hwm || !rss) return std::nullopt;
  return MemoryStatus{*hwm, *rss};
}

std::optional<double> private_mib(pid_t pid) {
  const std::string text = read_all(proc_path(pid, "smaps_rollup"));
  auto clean = kib_field(text, "Private_Clean:");
  auto dirty = kib_field(text, "Private_Dirty:");
  if (!clean || !dirty) return std::nullopt;
  return *clean + *dirty;
}

std::map<std::string, double> resident_by_mapping(pid_t pid) {
  std::map<std::string, double> out;
  std::istringstream in(read_all(proc_path(pid, "smaps")));
  std::string line, current = "[anon]";
  while (std::getline(in, line)) {
    // A mapping's header starts with its address range "lo-hi perms ...".
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // Both tests are needed: "AnonHugePages:" starts with a hex digit too, but has no dash before
    // its first blank.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream header(line);
      std::string range, perms, offset, dev, inode, path;
      header >> range >> perms >> offset >> dev >> inode;
      // The path is taken as the rest of the line because it may contain blanks; the padding in
      // front is then removed. Nothing left means an anonymous mapping.
      std::getline(header, path);
      path.erase(0, path.find_first_not_of(' '));
      current = path.empty() ? "[anon]" : path;
    } else if (line.starts_with("Rss:")) {
      // A library usually has several mappings, one per set of permissions, so their sizes add up
      // under the one path.
      out[current] += std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    }
  }
  return out;
}

std::map<std::string, double> tree_cpu_ms(pid_t root, const std::string& excluded_comm) {
  std::map<std::string, double> cpu;
  for (pid_t pid : process_tree(root, excluded_comm)) {
    for (const auto& tid : directory_names(proc_path(pid, "task"))) {
      if (auto ms = thread_cpu_ms(pid, tid)) cpu[std::to_string(pid) + "/" + tid] = *ms;
    }
  }
  return cpu;
}

double cpu_percent(const std::map<std::string, double>& before,
                   const std::map<std::string, double>& after, double seconds) {
  double delta_ms = 0;
  for (const auto& [key, ms] : after) {
    auto it = before.find(key);
    // A thread missing from `before` started in between, and its whole time counts. With a: 100
    // before, a: 400 and b: 300 after, over 60 s, the delta is 600 ms, or 1.0 %. One busy core is
    // 100 %, so the result can exceed 100; `seconds` must not be 0.
    delta_ms += ms - (it == before.end() ? 0 : it->second);
  }
  return 100.0 * delta_ms / 1000.0 / seconds;
}

double TreeMemory::largest_hwm_mib() const {
  double most = 0;
  for (const auto& p : processes) most = std::max(most, p.hwm_mib);
  return most;
}

double TreeMemory::largest_rss_mib() const {
  double most = 0;
  for (const auto& p : processes) most = std::max(most, p.rss_mib);
  return most;
}

// The peaks may have come at different moments, so this sum can exceed what the tree ever held at
// once; TreeWatch::peak_total_mib adds up sizes read in one pass.
double TreeMemory::sum_hwm_mib() const {
  double sum = 0;
  for (const auto& p : processes) sum += p.hwm_mib;
  return sum;
}

// Pages shared between processes are counted once for each of them.
double TreeMemory::sum_rss_mib() const {
  double sum = 0;
  for (const auto& p : processes) sum += p.rss_mib;
  return sum;
}

double TreeMemory::sum_private_mib() const {
  double sum = 0;
  for (const auto& p : processes) sum += p.private_mib;
  return sum;
}

TreeMemory tree_memory(pid_t root, const std::string& excluded_comm) {
  TreeMemory out;
  for (pid_t pid : process_tree(root, excluded_comm)) {
    auto status = memory_status(pid);
    auto priv = private_mib(pid);
    if (!status || !priv) continue;  // gone meanwhile
    out.processes.push_back(
        {pid, process_role(pid), status->hwm_mib, status->rss_mib, *priv, true});
  }
  return out;
}

// The thread may sample as soon as it starts, so `thread_` must stay the last member: the mutex,
// the map and the stop flag are then constructed before it.
TreeWatch::TreeWatch(pid_t root, std::string excluded_comm)
    : root_(root), excluded_(std::move(excluded_comm)), thread_([this] {
        while (!stop_.load()) {
          sample();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

TreeWatch::~TreeWatch() {
  // The flag must be set before the join, which then waits for at most the current sample and one
  // 20 ms pause.
  stop_.store(true);
  thread_.join();
}

std::vector<ProcessMemory> TreeWatch::seen() {
  // Takes a fresh sample first, so the result is current. It must come before the lock: sample()
  // takes the same mutex, which is not recursive.
  sample();
  std::lock_guard lock(mutex_);
  std::vector<ProcessMemory> out;
  for (const auto& [pid, p] : seen_) out.push_back(p);
  return out;
}

double TreeWatch::peak_total_mib() {
  sample();
  std::lock_guard lock(mutex_);
  return peak_total_mib_;
}

void TreeWatch::sample() {
  // The tree is walked before the lock is taken; processes not found in it are then marked as gone
  // but keep their last readings.
  const auto live = process_tree(root_, excluded_);
  const std::set<pid_t> alive(live.begin(), live.end());
  std::lock_guard lock(mutex_);
  for (auto& [pid, p] : seen_) p.alive = alive.contains(pid);
  double total = 0;
  for (pid_t pid : live) {
    // A child of the root between fork and exec is a copy of the root.
    const std::string role = process_role(pid);
    // Counting such a copy would add the root's memory a second time. An empty role means the
    // process has gone.
    if (pid != root_ && (role.empty() || role == "main")) continue;
    auto status = memory_status(pid);
    if (!status) continue;
    total += status->rss_mib;
    auto& p = seen_[pid];
    p.pid = pid;
    p.role = role;
    p.hwm_mib = std::max(p.hwm_mib, status->hwm_mib);
    p.rss_mib = status->rss_mib;
    p.alive = true;
  }
  // `total` holds this pass alone, so the peak is a sum of sizes that stood side by side, not of
  // separate peaks.
  peak_total_mib_ = std::max(peak_total_mib_, total);
}

}  // namespace bench

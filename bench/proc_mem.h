// Memory and CPU of a process tree read from /proc, for the start-up
// benchmark: a root process and its descendants, the stand-in server's
// subtree left out.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// `root` and its descendants (through /proc/PID/task/TID/children), without
// any process named `excluded_comm` and what descends from it.
std::vector<pid_t> process_tree(pid_t root, const std::string& excluded_comm);

// What a QtWebEngine process is, from its "--type=" argument: "zygote",
// "renderer" (what a zygote forks keeps the zygote's arguments), "gpu-process",
// "utility" (with its sub-type), or "main" for the process without one; empty
// once it has gone.
std::string process_role(pid_t pid);

struct MemoryStatus {
  double hwm_mib = 0;  // VmHWM: the process's peak resident size so far
  double rss_mib = 0;  // VmRSS
};
std::optional<MemoryStatus> memory_status(pid_t pid);

// Resident pages no other process maps (smaps_rollup's Private_Clean and
// Private_Dirty): what the process alone costs. Unlike the proportional set
// size it does not depend on how many other processes on the machine map the
// same libraries.
std::optional<double> private_mib(pid_t pid);

// Resident MiB of every mapping of `pid`, summed by its path (or "[heap]",
// "[anon]" …).
std::map<std::string, double> resident_by_mapping(pid_t pid);

// CPU time of every thread of the tree, in ms, keyed by "pid/tid".
std::map<std::string, double> tree_cpu_ms(pid_t root, const std::string& excluded_comm);

// CPU percentage between two readings `seconds` apart; threads that ended in
// between are lost (rare while idle).
double cpu_percent(const std::map<std::string, double>& before,
                   const std::map<std::string, double>& after, double seconds);

struct ProcessMemory {
  pid_t pid = 0;
  std::string role;
  double hwm_mib = 0;
  double rss_mib = 0;
  double private_mib = 0;  // only from tree_memory
  bool alive = false;
};

// The tree's processes at one moment.
struct TreeMemory {
  std::vector<ProcessMemory> processes;  // alive ones
  double largest_hwm_mib() const;
  double largest_rss_mib() const;
  double sum_hwm_mib() const;
  double sum_rss_mib() const;
  double sum_private_mib() const;
};

TreeMemory tree_memory(pid_t root, const std::string& excluded_comm);

// Samples a tree every 20 ms on a thread of its own, so the peaks of
// processes that end before the measurement (a closed window's renderer) are
// seen too, and so is the largest total the tree reached.
class TreeWatch {
 public:
  TreeWatch(pid_t root, std::string excluded_comm);
  ~TreeWatch();
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Every process seen so far, alive or gone, with its last readings.
  std::vector<ProcessMemory> seen();
  // The largest sum of the resident sizes of the processes alive at one
  // sample.
  double peak_total_mib();

 private:
  void sample();

  pid_t root_;
  std::string excluded_;
  std::mutex mutex_;
  std::map<pid_t, ProcessMemory> seen_;
  double peak_total_mib_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench

// Temporary data roots and ways to make writing into them fail, for the tests
// of the desktop switches' files. Tests run as root, where permission bits do
// not stop a write, so failures come from mounts, file flags or directories
// squatting on a file's name.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::testing::files {

namespace fs = std::filesystem;

// desktop.toml as the shell writes it.
inline std::string four_lines(bool autostart, bool close) {
  return std::string(
             "# 由 Tarnwick 桌面壳维护；手工修改后需重启应用生效。\nschema = 1\nautostart = ") +
         (autostart ? "true" : "false") + "\nclose_window_to_tray = " + (close ? "true" : "false") +
         "\n";
}

// Whole seconds of the system clock, the clock the code under test reads
// (time() reads a coarser clock that can lag it by a tick at a second's edge).
inline std::int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using testing::read_file;

inline void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

using TempDir = tarnwick::testing::TempDir;

// A mount over `dir` for the lifetime of the object. make() returns nothing,
// with the reason in `why`, when this process may not mount.
class Mount {
 public:
  // `dir` bound onto itself, read-only.
  static std::optional<Mount> read_only(const fs::path& dir, std::string& why) {
#ifndef __linux__
    (void)dir;
    why = "mounting from a test is only done on Linux";
    return std::nullopt;
#else
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("bind mount not permitted: ") + std::strerror(errno);
      return std::nullopt;
    }
    Mount mounted(dir);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why = std::string("read-only remount not permitted: ") + std::strerror(errno);
      return std::nullopt;
    }
    return mounted;
#endif
  }
  // A fresh tmpfs of `bytes` on `dir`.
  static std::optional<Mount> small_tmpfs(const fs::path& dir, size_t bytes, std::string& why) {
#ifndef __linux__
    (void)dir;
    (void)bytes;
    why = "mounting from a test is only done on Linux";
    return std::nullopt;
#else
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("tmpfs mount not permitted: ") + std::strerror(errno);
      return std::nullopt;
    }
    return Mount(dir);
#endif
  }

  Mount(Mount&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  Mount& operator=(Mount&&) = delete;
  ~Mount() {
#ifdef __linux__
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
#endif
  }

 private:
  explicit Mount(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

// Fills the file system holding `dir` until a write fails with ENOSPC.
inline bool fill_up(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'x');
  bool full = false;
  for (int i = 0; i < 1 << 20 && !full; ++i) {
    if (::write(fd, block.data(), block.size()) < 0) full = errno == ENOSPC;
  }
  // Single bytes too, so not even a partial page is left.
  while (full && ::write(fd, "x", 1) == 1) {
  }
  ::close(fd);
  return full;
}

// The immutable flag on a file (chattr +i): even root cannot replace or
// rename over it. Cleared again on destruction.
class Immutable {
 public:
  static std::optional<Immutable> make(const fs::path& file, std::string& why) {
    if (!set_flag(file, true)) {
      why = std::string("cannot set the immutable flag: ") + std::strerror(errno);
      return std::nullopt;
    }
    return Immutable(file);
  }
  Immutable(Immutable&& other) noexcept : file_(std::exchange(other.file_, {})) {}
  Immutable& operator=(Immutable&&) = delete;
  ~Immutable() {
    if (!file_.empty()) set_flag(file_, false);
  }

 private:
  explicit Immutable(fs::path file) : file_(std::move(file)) {}
  static bool set_flag(const fs::path& file, bool on) {
#ifndef __linux__
    (void)file;
    (void)on;
    errno = ENOTSUP;
    return false;
#else
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return done;
#endif
  }
  fs::path file_;
};

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tarnwick::testing::files

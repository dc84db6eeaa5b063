// A mutex and its lock guard, annotated for Clang's thread-safety analysis
// (-Wthread-safety): a field marked GUARDED_BY(mu) read or written without
// `mu` held, or a method marked REQUIRES(mu) called without it, fails the
// clang build. Other compilers see plain std::mutex and no attributes.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TARNWICK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNWICK_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are a capability (a lock) named `x` in warnings.
#define CAPABILITY(x) TARNWICK_THREAD_ANNOTATION(capability(x))
// On an RAII class: holds the capability its constructor acquires until destroyed.
#define SCOPED_CAPABILITY TARNWICK_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only with `x` held.
#define GUARDED_BY(x) TARNWICK_THREAD_ANNOTATION(guarded_by(x))
// On a pointer field: what it points to is read and written only with `x` held.
#define PT_GUARDED_BY(x) TARNWICK_THREAD_ANNOTATION(pt_guarded_by(x))
// On a function: callers must hold these.
#define REQUIRES(...) TARNWICK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: callers must not hold these (it takes them itself).
#define EXCLUDES(...) TARNWICK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes these and returns with them held.
#define ACQUIRE(...) TARNWICK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: it releases these, which the caller held.
#define RELEASE(...) TARNWICK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace tarnwick {

// std::mutex as a capability the analysis tracks. Not recursive.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tarnwick

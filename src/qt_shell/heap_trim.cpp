#include "qt_shell/heap_trim.h"

#include <QObject>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::qt_shell {
namespace {

// The web engine finishes releasing a closed view only after the widget has
// gone: its renderer ends and the compositor frees the window's buffers.
constexpr std::chrono::milliseconds kSettleTime{1500};

void trim() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace

HeapTrim::HeapTrim() {
  settled_.setSingleShot(true);
  settled_.setInterval(kSettleTime);
  QObject::connect(&settled_, &QTimer::timeout, &trim);
}

void HeapTrim::release_soon() {
#if defined(__GLIBC__)
  // At once, before the remaining window's next frames grow the heap again
  // instead of reusing what the closed one left; and once more when the
  // engine has let go of the rest.
  QTimer::singleShot(0, &trim);
  settled_.start();
#endif
}

}  // namespace tarnwick::qt_shell

#include "main/context.h"

#include <pthread.h>

#include "platform/app_info.h"
#include "platform/icon.h"

namespace tarnwick::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

void* build(void* out) {
  auto* context = static_cast<std::optional<AppContext>*>(out);
  platform::Rgba icon = platform::app_icon_rgba();
  if (icon.width != 32 || icon.height != 32 || icon.pixels.size() != 32 * 32 * 4) return nullptr;
  *context = AppContext{platform::app_info::kProductName, platform::app_info::kVersion,
                        platform::app_info::kIdentifier, std::move(icon)};
  return nullptr;
}

}  // namespace

std::optional<AppContext> create_app_context() {
  std::optional<AppContext> context;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                 pthread_create(&thread, &attr, build, &context) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  return context;
}

}  // namespace tarnwick::app

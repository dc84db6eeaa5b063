#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace tarnwick::platform {

void name_this_thread(const char* name) {
  // Linux refuses a name of more than 15 bytes rather than cutting it.
  const std::string kept(name, strnlen(name, 15));
#ifdef __APPLE__
  (void)pthread_setname_np(kept.c_str());
#else
  (void)pthread_setname_np(pthread_self(), kept.c_str());
#endif
}

}  // namespace tarnwick::platform

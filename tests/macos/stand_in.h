// Stand-ins for the few macOS declarations glibc lacks, so the macOS variants
// of the platform files can at least be compiled as C++ on Linux. Signatures
// as Apple's manual pages give them; values arbitrary (nothing is run).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#define SO_NOSIGPIPE 0x1022

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions,
                                                      int filedes);
extern "C" int getpeereid(int s, uid_t* euid, gid_t* egid);

// macOS names only the calling thread; glibc's declaration takes a thread
// too, so the macOS form gets a name of its own here.
#include <pthread.h>
#define pthread_setname_np macos_pthread_setname_np
extern "C" int macos_pthread_setname_np(const char* name);

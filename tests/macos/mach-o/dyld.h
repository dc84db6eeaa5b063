// Stand-in for <mach-o/dyld.h>: the one function the shell uses.
#pragma once

#include <stdint.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

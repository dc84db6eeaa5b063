// What both spawn variants prepare before they start a child.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "platform/process.h"

namespace tarnwick::platform {

// The argument vector for exec: the program path, the arguments, then NULL.
class ExecArgv {
 public:
  ExecArgv(const std::string& path, std::span<const std::string> args);
  ExecArgv(const ExecArgv&) = delete;
  ExecArgv& operator=(const ExecArgv&) = delete;

  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// A close-on-exec pipe whose ends are both above 2, so the dup2 calls that
// set up the child's standard streams can never clobber one. Any thread.
OsResult<Pipe> make_pipe_above_stdio();

}  // namespace tarnwick::platform

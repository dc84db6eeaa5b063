// What the stand-in and a test tell each other through files in its state
// directory, so that a test need not guess how long anything takes:
//   fake-marks.log         "NAME MS" per line, MS the monotonic clock in milliseconds (the
//                          clock every process on the machine shares): where a script or a
//                          download has got to
//   fake-release-NAME      made by the test: lets a step or a download held at NAME go on
#pragma once

#include <string>
#include <string_view>

namespace fake_tarnwick {

// Where the files go; set once at the start.
void set_handshake_dir(std::string dir);

// Appends "NAME MS" to fake-marks.log.
void mark(std::string_view name);

// Marks "held:NAME" and waits until the test has made fake-release-NAME.
void hold(std::string_view name);

}  // namespace fake_tarnwick

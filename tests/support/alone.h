#pragma once
// The launcher ends itself when the process list shows another launcher, and
// its update run stops when it shows a game; its servers sit on a fixed port
// of 127.0.0.1. A test program that starts the launcher or reads the process
// list therefore runs, where the system allows it, in a process list (with a
// /proc of its own) and a network of its own: launchers, games and servers of
// others on the machine neither meet its tests nor they them.
#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// Called first in main: runs this test program again, with the same
// arguments, in a process list and a network of its own, and ends with that
// run. Returns instead in that run itself, where the system does not allow it
// (having noted why), and for a mere listing of the tests.
void RunAlone(int argc, char** argv);

// Whether this program runs in a process list and a network of its own.
bool Alone();

// Why it does not.
const std::string& WhyNotAlone();

}  // namespace testing_support

// Opens a test (or a fixture's SetUp) whose result depends on the processes
// it sees: without a process list of its own it is skipped, saying why.
#define SKIP_UNLESS_ALONE()                                                                   \
  do {                                                                                        \
    if (!testing_support::Alone()) {                                                          \
      GTEST_SKIP() << "needs a process list of its own: " << testing_support::WhyNotAlone(); \
    }                                                                                         \
  } while (false)

#pragma once
// An ordered record of what the code under test did, gathered where it
// shows: the events its page receives, the requests the test's servers
// receive, and what the test watches (files, a setting, the programs this
// process starts). The watched things are looked at before each step is
// recorded, and what changed since the last look is recorded first: the
// record tells what had happened by the time of each step.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class Steps {
 public:
  // What changed since the last look, each as a step; empty when nothing did.
  using Look = std::function<std::vector<std::string>()>;

  // Looked at before each step from now on; this first look only sets where
  // it starts from.
  void Watch(Look look);

  // Records `step` after what the watched things show. With `inARow`, a step
  // equal to the one recorded just before is recorded once (progress events
  // come in rows whose length depends on the machine's speed).
  void Record(const std::string& step, bool inARow = false);

  // The steps so far, after one more look.
  std::vector<std::string> Recorded();

 private:
  void look();

  std::mutex mutex_;
  std::vector<Look> looks_;
  std::vector<std::string> steps_;
};

// "removed <path>" once a path of the list, as the test names it (relative
// to the working directory), is no longer there; in the list's order.
Steps::Look Removals(std::vector<std::string> paths);

// "<name> <value>" whenever the value differs from the one last seen.
Steps::Look ValueOf(std::string name, std::function<std::string()> value);

// "started <image>" for every new process of that image name whose parent
// is this process. Started programs are only seen while they exist, so the
// test's stand-ins stay until the test ends them.
Steps::Look ProgramStarts(std::string image);

}  // namespace testing_support

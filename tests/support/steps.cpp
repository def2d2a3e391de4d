#include "support/steps.h"

#include <dirent.h>

#include <cctype>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include "support/temp_dir.h"

namespace testing_support {

void Steps::Watch(Look look) {
  std::lock_guard lock(mutex_);
  look();
  looks_.push_back(std::move(look));
}

void Steps::Record(const std::string& step, bool inARow) {
  std::lock_guard lock(mutex_);
  look();
  if (inARow && !steps_.empty() && steps_.back() == step) return;
  steps_.push_back(step);
}

std::vector<std::string> Steps::Recorded() {
  std::lock_guard lock(mutex_);
  look();
  return steps_;
}

void Steps::look() {
  for (const Look& look : looks_) {
    std::vector<std::string> changes = look();
    steps_.insert(steps_.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
  }
}

Steps::Look Removals(std::vector<std::string> paths) {
  return [paths = std::move(paths), gone = std::set<std::string>()]() mutable {
    std::vector<std::string> changes;
    for (const std::string& path : paths) {
      std::error_code error;
      if (gone.count(path)) continue;
      if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) continue;
      gone.insert(path);
      changes.push_back("removed " + path);
    }
    return changes;
  };
}

Steps::Look ValueOf(std::string name, std::function<std::string()> value) {
  return [name = std::move(name), value = std::move(value), last = std::string(), first = true]() mutable {
    std::string now = value();
    std::vector<std::string> changes;
    if (!first && now != last) changes.push_back(name + " " + now);
    first = false;
    last = std::move(now);
    return changes;
  };
}

namespace {

// The processes whose parent is `parent`, with the image name `image`, each
// as its pid and start time (a pid alone may come again).
std::set<std::pair<std::string, std::string>> ChildrenNamed(const std::string& parent, const std::string& image) {
  std::set<std::pair<std::string, std::string>> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::string stat = ReadFile("/proc/" + pid + "/stat");
    // "pid (comm) state ppid ..." with the start time as the 22nd field; the
    // name may hold blanks and parentheses, so the fields start after the last ')'.
    std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (stat.substr(open + 1, close - open - 1) != image) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // values[0] is the state (field 3), so field n is values[n - 3].
    if (values.size() < 20 || values[1] != parent) continue;
    children.emplace(pid, values[19]);
  }
  ::closedir(proc);
  return children;
}

}  // namespace

Steps::Look ProgramStarts(std::string image) {
  // This process as the process list names it (which, in a PID namespace of
  // its own, need not be what getpid gives).
  std::string self = std::filesystem::read_symlink("/proc/self").string();
  return [image = std::move(image), self, seen = std::set<std::pair<std::string, std::string>>(),
          first = true]() mutable {
    std::vector<std::string> changes;
    for (const auto& child : ChildrenNamed(self, image)) {
      if (seen.insert(child).second && !first) changes.push_back("started " + image);
    }
    first = false;
    return changes;
  };
}

}  // namespace testing_support

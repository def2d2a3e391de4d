/*
 * Turns the arguments after the program name into a CommandLine. ParseCommandLine picks help,
 * serve or publish from the first argument and hands the arguments to parseServe or parsePublish.
 * Each of these builds a table from option names to setter lambdas that write straight into its
 * options struct. parseOptions walks the arguments once, calling those setters and collecting the
 * positional arguments. The command's parser then checks the values and returns the first problem
 * it finds as an error, with a message meant for standard error.
 */
#include "command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/base/format.h"
#include "release.h"

namespace publisher {

// The stated defaults repeat the member initializers in command_line.h and the branch list repeats
// the check in parsePublish; nothing ties them together, so a change to one must be copied by
// hand.
const char kUsage[] =
    R"(Usage:
  publisher serve [--host HOST] [--port PORT] [--root FOLDER] [--download-host URL]
                  [--rate BYTES]
  publisher publish --root FOLDER --product qrv|launcher --branch BRANCH --version A.B.C.D
                    [--notes FILE] [--build-type T] [--os OS] [--arch ARCH] [--force]
                    SOURCE_FOLDER
  publisher --help

serve      Answers the launcher's version queries from what has been published,
           serves the published files and takes usage reports.
             --host HOST          address to listen on (default 127.0.0.1)
             --port PORT          port to listen on (default 18480; 0: any free port)
             --root FOLDER        the published versions (default ./publisher)
             --download-host URL  download_host of the version replies
                                  (default http://HOST:PORT of this server)
             --rate BYTES         bytes per second of each file transfer, so that
                                  a download's progress can be watched (default:
                                  no limit)
           GET  /v1/version/query?branch=B&product=P   latest version of (P, B)
           GET  /launcher/<branch>/<version>/...       launcher files, manifest.json,
                                                       versionlog/log.htm
           GET  /qrv/<storage name>/<version>/...      game files, manifest.json
           POST /v1/report/log                         one line per report on stdout
           Ends on SIGTERM or SIGINT.

publish    Copies every file of SOURCE_FOLDER into the version's folder under
           FOLDER, writes its manifest.json and makes it the latest version of
           the product for the branch. Publishing a version again replaces it.
           Files that a launcher never installs (saved games, logs, the
           launcher's configuration) are left out with a warning. A source
           that would make every launcher delete what it installed is
           refused: a game without files under WindowsNoEditor/, a launcher
           without QRVLauncher.exe, a source without files.
             --product qrv|launcher  the game, or the launcher
             --branch BRANCH         distribution branch: windows_base, windows_dev,
                                     windows_prod, windows_zelk or windows_ostrel
             --version A.B.C.D       four decimal numbers without leading zeros
             --notes FILE            the launcher version's update notes (HTML),
                                     served as versionlog/log.htm
             --build-type, --os, --arch  recorded in the version replies
                                     (default shipping, windows, amd64)
             --force                 publishes a source that would be refused

Options without a command (publisher --port 18480 --root FOLDER) mean serve.
Exit codes: 0 done, 1 failed, 2 bad arguments.
)";

namespace {

namespace fs = std::filesystem;

// stat follows links, so a link to a regular file counts; a missing path, a dangling link or a
// folder gives false.
bool isFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// port is written only on success. "80x" fails the end check, "99999" the range, "+80" and " 80"
// fail in from_chars, and a value too big for int fails with result_out_of_range.
base::Error parsePort(const std::string& text, int& port) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return base::Error(base::Format("bad port %s: a number from 0 to 65535", text));
  }
  port = value;
  return {};
}

// Reads "--name VALUE" and "--name=VALUE" options into their setters and
// "--name" flags into their booleans; other arguments are positional.
base::Error parseOptions(const std::vector<std::string>& args, std::size_t from,
                         const std::map<std::string, std::function<base::Error(const std::string&)>>& options,
                         std::vector<std::string>& positional, const std::map<std::string, bool*>& flags = {}) {
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is positional, like any argument without a leading dash.
    if (!arg.starts_with("-") || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    // After "--" every argument is positional, even one like "--force".
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // For "--port=80" the name is "--port"; without '=' find gives npos and the whole argument is
    // the name.
    std::string name = arg.substr(0, arg.find('='));
    // Flags are looked up first, so a name present in both maps acts as a flag.
    if (auto flag = flags.find(name); flag != flags.end()) {
      // A longer argument means an '=' was present: "--force=yes" is refused.
      if (name.size() < arg.size()) return base::Error(base::Format("option %s takes no value", name));
      *flag->second = true;
      continue;
    }
    auto option = options.find(name);
    if (option == options.end()) return base::Error(base::Format("unknown option %s", name));
    std::string value;
    // "--host=" gives an empty value here; the command's own checks must refuse empties where they
    // matter.
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--host --port 80" sets host to
      // "--port" and leaves "80" positional.
      value = args[++i];
    } else {
      return base::Error(base::Format("option %s needs a value", name));
    }
    // Parsing stops at the first failing setter; setters already called keep the values they
    // wrote.
    if (base::Error error = option->second(value)) return error;
  }
  return {};
}

// The lambda holds a reference to field, so the options struct must outlive the table built from
// it; here the table lives only for the parseOptions call.
auto setText(std::string& field) {
  return [&field](const std::string& value) {
    field = value;
    return base::Error();
  };
}

// Unlike parsePort there is no upper bound other than int64 overflow. 0 is accepted and means no
// limit, and rate is left unchanged on failure.
base::Error parseRate(const std::string& text, std::int64_t& rate) {
  std::int64_t value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return base::Error(base::Format("bad rate %s: a number of bytes per second, 0 for no limit", text));
  }
  rate = value;
  return {};
}

// Index 0 holds "serve" and is skipped; options not given keep the ServeOptions defaults because
// ParseCommandLine resets the struct first.
base::Error parseServe(const std::vector<std::string>& args, ServeOptions& serve) {
  std::vector<std::string> positional;
  base::Error error = parseOptions(args, 1,
                                   {{"--host", setText(serve.host)},
                                    {"--port", [&serve](const std::string& v) { return parsePort(v, serve.port); }},
                                    {"--root", setText(serve.root)},
                                    {"--download-host", setText(serve.downloadHost)},
                                    {"--rate", [&serve](const std::string& v) { return parseRate(v, serve.rate); }}},
                                   positional);
  if (error) return error;
  if (!positional.empty()) return base::Error(base::Format("serve takes no argument %s", positional.front()));
  // Only an explicit empty value such as "--host=" can empty these, since both have non-empty
  // defaults; downloadHost may stay empty.
  if (serve.host.empty()) return base::Error("--host is empty");
  if (serve.root.empty()) return base::Error("--root is empty");
  return {};
}

base::Error parsePublish(const std::vector<std::string>& args, PublishOptions& publish) {
  std::vector<std::string> positional;
  base::Error error = parseOptions(args, 1,
                                   {{"--root", setText(publish.root)},
                                    {"--product", setText(publish.product)},
                                    {"--branch", setText(publish.branch)},
                                    {"--version", setText(publish.version)},
                                    {"--notes", setText(publish.notes)},
                                    {"--build-type", setText(publish.buildType)},
                                    {"--os", setText(publish.os)},
                                    {"--arch", setText(publish.arch)}},
                                   positional, {{"--force", &publish.force}});
  if (error) return error;
  // The order of the pairs decides which missing option gets named when several are absent.
  for (auto [name, value] : {std::pair{"--root", &publish.root}, std::pair{"--product", &publish.product},
                             std::pair{"--branch", &publish.branch}, std::pair{"--version", &publish.version}}) {
    if (value->empty()) return base::Error(base::Format("publish needs %s", name));
  }
  if (publish.product != "qrv" && publish.product != "launcher") {
    return base::Error(base::Format("unknown product %s: qrv or launcher", publish.product));
  }
  // VersionsFolder yields nothing for an unknown (product, branch) pair; Publish dereferences its
  // result without a check, so this check must come first.
  if (!VersionsFolder(publish.product, publish.branch)) {
    return base::Error(base::Format(
        "unknown branch %s: windows_base, windows_dev, windows_prod, windows_zelk or windows_ostrel", publish.branch));
  }
  if (!ParseVersion(publish.version)) {
    return base::Error(
        base::Format("bad version %s: four decimal numbers without leading zeros, like 1.0.12.3", publish.version));
  }
  // The notes are checked only when given: a launcher publish without --notes passes here.
  if (!publish.notes.empty()) {
    if (publish.product != "launcher") {
      return base::Error("--notes belongs to the launcher: the launcher's versions carry the update notes");
    }
    if (!isFile(publish.notes)) return base::Error(base::Format("no notes file %s", publish.notes));
  }
  // Exactly one positional is required: it is the source folder.
  if (positional.empty()) return base::Error("publish needs a source folder");
  if (positional.size() > 1)
    return base::Error(base::Format("publish takes one source folder, not also %s", positional[1]));
  publish.source = positional.front();
  struct stat sourceStatus {};
  // stat follows links, so a link to a folder is accepted as the source.
  if (::stat(publish.source.c_str(), &sourceStatus) != 0) {
    return base::Error(base::Format("no source folder %s", publish.source));
  }
  if (!S_ISDIR(sourceStatus.st_mode)) return base::Error(base::Format("source %s is not a folder", publish.source));
  // The folder's own files (other versions, the state) would be published too.
  std::error_code ignored;
  fs::path source = fs::weakly_canonical(publish.source, ignored);
  fs::path root = fs::weakly_canonical(publish.root, ignored);
  // Compares path components. For source /data/build and root /data/build/pub, every component of
  // the source matches, so the root lies inside the source (or equals it) and the publish is
  // refused. A source inside the root passes this check.
  auto [sourceEnd, rootAt] = std::mismatch(source.begin(), source.end(), root.begin(), root.end());
  if (sourceEnd == source.end()) {
    return base::Error(base::Format("--root %s lies inside the source folder %s", publish.root, publish.source));
  }
  return {};
}

}  // namespace

// commandLine is reset first, so on every return its command starts as Help and the option structs
// hold their defaults.
base::Error ParseCommandLine(const std::vector<std::string>& args, CommandLine& commandLine) {
  commandLine = {};
  if (args.empty()) return base::Error("no command given");
  const std::string& command = args.front();
  // Help counts as a command only in first place.
  if (command == "--help" || command == "-h" || command == "help") {
    commandLine.command = CommandLine::Command::Help;
    return {};
  }
  for (const std::string& arg : args) {
    // A --help or -h anywhere else also succeeds and leaves the command as Help, so "publisher
    // publish --help" asks for usage. This holds even where the word would be an option's value or
    // follow "--".
    if (arg == "--help" || arg == "-h") return {};
  }
  // Options without a command: serve, as earlier scripts start it.
  if (command == "serve" || command.starts_with("--")) {
    commandLine.command = CommandLine::Command::Serve;
    std::vector<std::string> serveArgs = args;
    // Prepending "serve" lets parseServe skip index 0 as it does for an explicit command, so
    // "--port 80" is parsed from its first word.
    if (command != "serve") serveArgs.insert(serveArgs.begin(), "serve");
    return parseServe(serveArgs, commandLine.serve);
  }
  if (command == "publish") {
    commandLine.command = CommandLine::Command::Publish;
    return parsePublish(args, commandLine.publish);
  }
  return base::Error(base::Format("unknown command %s", command));
}

}  // namespace publisher

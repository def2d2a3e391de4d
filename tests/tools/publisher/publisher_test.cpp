// The built publisher: publishing versions, then the version API, the files
// and the reports through a real server on 127.0.0.1.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/crypto_utils/md5.h"
#include "app/file_utils/manifest.h"
#include "platform/base/format.h"
#include "support/publisher_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;

namespace {

using Files = std::map<std::string, std::string>;  // relative path -> content

// The executable that every game source must hold. GameSource adds it with a ten-byte shell script
// as its content.
constexpr char kGameExecutable[] = "WindowsNoEditor/qrv.exe";

// A path as the launcher sends it: blanks and non-ASCII bytes percent-encoded.
std::string launcherEncoded(std::string_view path) {
  std::string out;
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Only blanks and bytes of 0x80 and above are escaped, and '%', '?' and '#' pass through
    // unchanged. For example, "with space.txt" becomes "with%20space.txt", and each byte of a
    // multi-byte UTF-8 name becomes three characters.
    if (byte == ' ' || byte >= 0x80) {
      char escaped[4];
      // escaped needs four chars: the '%', two hex digits and the terminating zero written by
      // snprintf.
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes that differ from file to file and from block to block.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The seed is multiplied into the starting state so that seeds 1, 2, 3 begin far apart. Each
  // byte then comes from one linear congruential step.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top 8 bits of the state are taken because they vary more from step to step than the low
    // bits of such a generator.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// status stays 0 when the reply does not begin with an HTTP/1.1 status line, including when no
// connection was made.
struct RawReply {
  int status = 0;
  std::string text;  // the whole reply, headers included
};

// A socket connected to the port of 127.0.0.1, or -1.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// One request sent byte for byte as given, so that no client tidies its path.
RawReply rawGet(int port, const std::string& target) {
  int fd = connectLoopback(port);
  RawReply reply;
  if (fd >= 0) {
    // Connection: close makes the server end the stream after its reply, so the recv loop below
    // ends on 0 instead of waiting for more.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // Each recv waits at most 10 seconds, so a server that leaves the connection open ends the
      // loop with an error instead of blocking the test.
      timeval timeout{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  // The status is read from the three digits after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives
  // 404.
  if (reply.text.starts_with("HTTP/1.1 ")) reply.status = std::stoi(reply.text.substr(9, 3));
  return reply;
}

// Each test gets its own TempDir. Sources are folders under it, the publisher's root is dir_/root,
// and every publisher command runs with dir_ as its working directory.
class Publisher : public ::testing::Test {
 protected:
  fs::path Root() const { return dir_ / "root"; }

  // Writes each file, creating its parent folders. An empty Files still creates the folder itself.
  fs::path MakeSource(const std::string& name, const Files& files) const {
    fs::path source = dir_ / name;
    fs::create_directories(source);
    for (const auto& [path, content] : files) {
      fs::create_directories((source / path).parent_path());
      WriteFile(source / path, content);
    }
    return source;
  }

  // A game source: the files given beside the game's executable, without
  // which a game version is refused.
  fs::path GameSource(const std::string& name, Files files) const {
    // emplace leaves an entry already at that path in place, so a source that gives its own
    // executable keeps that content.
    files.emplace(kGameExecutable, "#!/bin/sh\n");
    return MakeSource(name, files);
  }

  ProcessResult Run(std::vector<std::string> args) const {
    // The built publisher goes first as argv[0]. RunProcess passes it straight to execve, which
    // does no PATH search, so it must be a path.
    args.insert(args.begin(), PUBLISHER_EXE);
    ProcessOptions options;
    // Relative arguments in the tests, such as "src", "missing" or "notes.htm", therefore resolve
    // inside dir_.
    options.workingDirectory = dir_.Path();
    return RunProcess(args, options);
  }

  // Publishes and expects success.
  void Publish(const std::string& product, const std::string& branch, const std::string& version,
               const fs::path& source, std::vector<std::string> extra = {}) const {
    // The options come first, then any extra ones such as --notes or --force, and the source
    // folder always comes last.
    std::vector<std::string> args = {"publish",  "--root", Root().string(), "--product", product,
                                     "--branch", branch,   "--version",     version};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source.string());
    ProcessResult result = Run(args);
    // A failing ASSERT_EQ here ends only this helper: the test goes on, and the failure is
    // recorded.
    ASSERT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_NE(result.output.find("publisher: published " + product + " " + version), std::string::npos)
        << result.output;
  }

  static httplib::Client Client(const PublisherProcess& server) {
    httplib::Client client("127.0.0.1", server.Port());
    // Paths are sent exactly as given, so a path that launcherEncoded has already escaped is not
    // escaped a second time.
    client.set_url_encode(false);
    // Sixty seconds leaves room for the slow transfers in these tests, such as rate-limited or 24
    // MiB downloads.
    client.set_read_timeout(60, 0);
    return client;
  }

  // The version reply's data for (product, branch), expecting code 0.
  static json QueryVersion(const PublisherProcess& server, const std::string& product, const std::string& branch) {
    auto reply = Client(server).Get("/v1/version/query?branch=" + branch + "&product=" + product);
    if (!reply) return json();
    // Parsing with exceptions off means bad text does not throw. Whether data is returned depends
    // only on the is_object check below.
    json body = json::parse(reply->body, nullptr, false);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(body.value("code", -1), 0) << reply->body;
    EXPECT_EQ(body.value("msg", ""), "ok") << reply->body;
    return body.is_object() ? body["data"] : json();
  }

  static std::string VersionText(const json& data) {
    if (!data.is_object()) return "<none>";
    return base::Format("%d.%d.%d.%d", data["major"].get<std::int64_t>(), data["minor"].get<std::int64_t>(),
                        data["micro"].get<std::int64_t>(), data["hotfix"].get<std::int64_t>());
  }

  // The manifest that a version's folder serves, decoded.
  static file_utils::Manifest ServedManifest(const PublisherProcess& server, const std::string& folder) {
    auto reply = Client(server).Get(folder + "/manifest.json");
    file_utils::Manifest manifest;
    // A missing manifest is recorded as a failure, and the empty manifest returned also makes the
    // caller's comparison fail.
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << folder << "/manifest.json not served";
      return manifest;
    }
    base::Error error = file_utils::DecodeManifest(reply->body, manifest);
    EXPECT_FALSE(error) << error.Message();
    return manifest;
  }

  static file_utils::Manifest SourceManifest(const fs::path& source) {
    file_utils::Manifest manifest;
    // The manifest generated from the source folder is what the served one must equal.
    EXPECT_FALSE(file_utils::GenerateManifest(source.string(), nullptr, manifest));
    return manifest;
  }

  TempDir dir_;
};

TEST_F(Publisher, PublishedGameIsQueriedAndServed) {
  // The pak has an odd length just over 1.5 MiB. There is an empty file, and a non-ASCII folder
  // name holding a blank that launcherEncoded must escape.
  const Files files = {
      {"WindowsNoEditor/qrv.exe", "#!/bin/sh\necho game\n"},
      {"WindowsNoEditor/qrv/Content/Paks/qrv-WindowsNoEditor.pak", pattern(1536 * 1024 + 7, 1)},
      {"WindowsNoEditor/Engine/Binaries/empty.dat", ""},
      {"\xE6\xB8\xB8\xE6\x88\x8F/with space.txt", "named in Chinese"},
      {"top.ini", "[x]\n"},
  };
  fs::path source = MakeSource("game", files);
  // The executable gets mode 0755, which the published copy must keep exactly. top.ini keeps
  // whatever mode the umask gave it.
  fs::permissions(source / "WindowsNoEditor/qrv.exe", fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
  // windows_zelk keeps the game under the storage name windows_union and asks
  // for it by the product branch windows_union.
  Publish("qrv", "windows_zelk", "1.0.12.3", source);
  // Served folders are laid out as product / storage name / version, the same layout as under
  // Root().
  const std::string folder = "/qrv/windows_union/1.0.12.3";
  EXPECT_EQ(fs::status(Root() / "qrv/windows_union/1.0.12.3/WindowsNoEditor/qrv.exe").permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_EQ(fs::status(Root() / "qrv/windows_union/1.0.12.3/top.ini").permissions() & fs::perms::all,
            fs::status(source / "top.ini").permissions() & fs::perms::all);

  PublisherProcess server(Root());
  json data = QueryVersion(server, "qrv", "windows_union");
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["product"], "qrv");
  EXPECT_EQ(data["branch"], "windows_union");
  EXPECT_EQ(VersionText(data), "1.0.12.3");
  // Without a --download-host option, the version reply points downloads at the server's own base
  // URL.
  EXPECT_EQ(data["download_host"], server.Base());
  for (const char* key : {"build_type", "os", "arch", "container_checksum"}) EXPECT_TRUE(data[key].is_string()) << key;

  httplib::Client client = Client(server);
  for (const auto& [path, content] : files) {
    // Each file is fetched by the path a launcher would send. The bodies are compared inside a
    // bool so that a mismatch prints no megabytes of content.
    auto reply = client.Get(folder + "/" + launcherEncoded(path));
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 200) << path;
    EXPECT_EQ(reply->body == content, true) << path;
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(content.size())) << path;
  }

  auto manifestReply = client.Get(folder + "/manifest.json");
  ASSERT_TRUE(manifestReply);
  // manifest_hash is the MD5 hex digest of the exact bytes served as manifest.json.
  EXPECT_EQ(data["manifest_hash"], crypto_utils::Md5Hex(manifestReply->body));
  file_utils::Manifest served = ServedManifest(server, folder);
  EXPECT_EQ(served, SourceManifest(source));
  // There is one entry for each of the five source files, including the empty one and the
  // executable.
  EXPECT_EQ(served.size(), files.size());
}

TEST_F(Publisher, LinksAreFollowedToFilesOnly) {
  fs::path source = GameSource("game", {{"real/data.pak", "data"}});
  // The source holds one link to a file, one link to a folder, and one link whose target does not
  // exist.
  fs::create_symlink("real/data.pak", source / "file-link.pak");
  fs::create_directory_symlink("real", source / "folder-link");
  fs::create_symlink("missing", source / "dangling");
  Publish("qrv", "windows_dev", "1.0.0.1", source);

  PublisherProcess server(Root());
  file_utils::Manifest served = ServedManifest(server, "/qrv/windows_dev/1.0.0.1");
  EXPECT_EQ(served, SourceManifest(source));
  // The three entries are the executable, real/data.pak and file-link.pak. The folder link adds no
  // folder-link/data.pak, and the dangling link adds nothing.
  EXPECT_EQ(served.size(), 3u);
  auto copy = Client(server).Get("/qrv/windows_dev/1.0.0.1/file-link.pak");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->status, 200);
  EXPECT_EQ(copy->body, "data");
  // symlink_status does not follow links, so this shows that the published file-link.pak is a
  // copy, not a link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Root() / "qrv/windows_dev/1.0.0.1/file-link.pak")));
}

TEST_F(Publisher, LauncherVersionCarriesItsNotes) {
  // The literal is split after "\x7f" because a hex escape would otherwise take in the following
  // hex digits "E" and "F".
  fs::path source = MakeSource("launcher", {{"QRVLauncher.exe",
                                             "\x7f"
                                             "ELF launcher"},
                                            {"res/view/index.htm", "<p>"}});
  WriteFile(dir_ / "notes.htm", "<h1>1.0.13.0</h1><p>新的内容</p>");
  Publish("launcher", "windows_prod", "2.0.0.1", source, {"--notes", (dir_ / "notes.htm").string()});
  // The same source goes to a second branch without --notes. That still succeeds, with a warning
  // on standard error.
  ProcessResult withoutNotes = Run({"publish", "--root", Root().string(), "--product", "launcher", "--branch",
                                    "windows_dev", "--version", "2.0.0.2", source.string()});
  ASSERT_EQ(withoutNotes.exitCode, 0) << withoutNotes.errorOutput;
  EXPECT_NE(withoutNotes.errorOutput.find("no --notes"), std::string::npos) << withoutNotes.errorOutput;

  PublisherProcess server(Root());
  // The launcher asks with the distribution branch itself.
  EXPECT_EQ(VersionText(QueryVersion(server, "launcher", "windows_prod")), "2.0.0.1");
  EXPECT_EQ(VersionText(QueryVersion(server, "launcher", "windows_dev")), "2.0.0.2");
  httplib::Client client = Client(server);
  auto notes = client.Get("/launcher/windows_prod/2.0.0.1/versionlog/log.htm");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->status, 200);
  EXPECT_EQ(notes->body, ReadFile(dir_ / "notes.htm"));
  // A launcher version published without notes still serves log.htm, as an empty 200 reply.
  auto emptyNotes = client.Get("/launcher/windows_dev/2.0.0.2/versionlog/log.htm");
  ASSERT_TRUE(emptyNotes);
  EXPECT_EQ(emptyNotes->status, 200);
  EXPECT_EQ(emptyNotes->body, "");
  auto binary = client.Get("/launcher/windows_prod/2.0.0.1/QRVLauncher.exe");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->body,
            "\x7f"
            "ELF launcher");
  // The notes are not a launcher file.
  EXPECT_EQ(ServedManifest(server, "/launcher/windows_prod/2.0.0.1"), SourceManifest(source));
}

TEST_F(Publisher, VersionQueriesAnswerOnlyWhatWasPublished) {
  fs::path game = GameSource("game", {});
  fs::path launcher = MakeSource("launcher", {{"QRVLauncher.exe", "launcher"}});
  // Nothing published yet, not even the folder: the server starts all the same.
  PublisherProcess server(Root());
  // The root folder does not exist at this point. The server still starts, and says on standard
  // error that nothing is published.
  EXPECT_NE(server.ErrorOutput().find("nothing is published"), std::string::npos) << server.ErrorOutput();
  auto none = Client(server).Get("/v1/version/query?branch=windows_union&product=qrv");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  // This is the exact JSON of a query that finds nothing.
  EXPECT_EQ(none->body, R"({"code":404,"data":null,"msg":"no version published"})");
  Publish("qrv", "windows_base", "1.0.0.0", game);
  Publish("launcher", "windows_dev", "3.0.0.0", launcher);

  struct Case {
    std::string query;
    int status;
    std::string version;  // "" for a failure
  };
  // Product and branch match case-sensitively, and the parameters may come in either order; a
  // missing one gives 400. The game published from windows_base is asked for by windows_base
  // itself, so windows_union finds nothing here.
  const Case cases[] = {
      {"branch=windows_base&product=qrv", 200, "1.0.0.0"},
      {"product=launcher&branch=windows_dev", 200, "3.0.0.0"},
      {"branch=windows_union&product=qrv", 404, ""},
      {"branch=windows_dev&product=qrv", 404, ""},
      {"branch=windows_base&product=launcher", 404, ""},
      {"branch=windows_dev&product=game", 404, ""},
      {"branch=windows_base&product=QRV", 404, ""},
      {"branch=Windows_Base&product=qrv", 404, ""},
      {"branch=windows_base", 400, ""},
      {"product=qrv", 400, ""},
      {"", 400, ""},
  };
  httplib::Client client = Client(server);
  for (const Case& c : cases) {
    auto reply = client.Get("/v1/version/query?" + c.query);
    ASSERT_TRUE(reply) << c.query;
    EXPECT_EQ(reply->status, c.status) << c.query;
    json body = json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.query << ": " << reply->body;
    // Every failure reply carries a nonzero code, null data and a string msg.
    if (c.version.empty()) {
      EXPECT_NE(body.value("code", 0), 0) << c.query;
      EXPECT_TRUE(body["data"].is_null()) << c.query;
      EXPECT_TRUE(body["msg"].is_string()) << c.query;
    } else {
      EXPECT_EQ(body.value("code", -1), 0) << c.query;
      EXPECT_EQ(VersionText(body["data"]), c.version) << c.query;
    }
  }
}

TEST_F(Publisher, RepublishingReplacesAndTheLastPublishedIsLatest) {
  Publish("qrv", "windows_prod", "1.0.0.1", GameSource("v1", {{"a", "one"}, {"b/b", "bee"}}));
  PublisherProcess server(Root());
  EXPECT_EQ(VersionText(QueryVersion(server, "qrv", "windows_union")), "1.0.0.1");

  // Published while the server runs: the next query sees it.
  Publish("qrv", "windows_prod", "1.0.0.2", GameSource("v2", {{"a", "two"}}));
  EXPECT_EQ(VersionText(QueryVersion(server, "qrv", "windows_union")), "1.0.0.2");

  // The same version again replaces it whole, and a rollback becomes the latest.
  fs::path again = GameSource("v1-again", {{"a", "uno"}, {"c", "sea"}});
  Publish("qrv", "windows_ostrel", "1.0.0.1", again);
  EXPECT_EQ(VersionText(QueryVersion(server, "qrv", "windows_union")), "1.0.0.1");

  httplib::Client client = Client(server);
  // An empty expected content stands for a file that must now answer 404.
  const std::pair<std::string, std::string> expected[] = {{"/qrv/windows_union/1.0.0.1/a", "uno"},
                                                          {"/qrv/windows_union/1.0.0.1/c", "sea"},
                                                          {"/qrv/windows_union/1.0.0.1/b/b", ""},
                                                          {"/qrv/windows_union/1.0.0.2/a", "two"}};
  for (const auto& [path, content] : expected) {
    auto reply = client.Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, content.empty() ? 404 : 200) << path;
    if (!content.empty()) {
      EXPECT_EQ(reply->body, content) << path;
    }
  }
  EXPECT_EQ(ServedManifest(server, "/qrv/windows_union/1.0.0.1"), SourceManifest(again));
  EXPECT_FALSE(fs::exists(Root() / "qrv/windows_union/1.0.0.1/b"));
  // No .staging folder remains in the root after publishing.
  EXPECT_FALSE(fs::exists(Root() / ".staging"));
}

TEST_F(Publisher, BadArgumentsEndWithCodeTwoAndTouchNothing) {
  MakeSource("src", {{"a", "a"}});
  WriteFile(dir_ / "file", "not a folder");
  WriteFile(dir_ / "notes.htm", "notes");
  // This root is never created by any case below, and each case checks that it is still absent.
  const std::string root = (dir_ / "root").string();
  // A publish command line with one option replaced (or dropped, for an empty value).
  auto publish = [&](std::map<std::string, std::string> changed, std::vector<std::string> sources = {"src"}) {
    std::map<std::string, std::string> options = {
        {"--root", root}, {"--product", "qrv"}, {"--branch", "windows_prod"}, {"--version", "1.0.0.1"}};
    for (const auto& [name, value] : changed) options[name] = value;
    std::vector<std::string> args = {"publish"};
    for (const auto& [name, value] : options) {
      if (value.empty()) continue;
      args.push_back(name);
      args.push_back(value);
    }
    args.insert(args.end(), sources.begin(), sources.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each command line must end with code 2, print "publisher: <message>" on standard error and
  // nothing on standard output. The version 9223372036854775808 is one past the largest signed
  // 64-bit value; a leading zero, a negative part or a trailing blank is also refused.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"serve", "--prot", "1"}, "unknown option --prot"},
      {{"serve", "--port"}, "option --port needs a value"},
      {{"serve", "--port", "65536"}, "bad port 65536"},
      {{"serve", "--port", "12ab"}, "bad port 12ab"},
      {{"serve", "--port=-1"}, "bad port -1"},
      {{"serve", "extra"}, "serve takes no argument extra"},
      {{"serve", "--rate", "-5"}, "bad rate -5"},
      {{"serve", "--rate", "1MB"}, "bad rate 1MB"},
      {{"publish", "--version"}, "option --version needs a value"},
      {publish({{"--root", ""}}), "publish needs --root"},
      {publish({{"--branch", ""}}), "publish needs --branch"},
      {publish({{"--product", "game"}}), "unknown product game"},
      {publish({{"--branch", "windows_union"}}), "unknown branch windows_union"},
      {publish({{"--branch", "Windows_Prod"}}), "unknown branch Windows_Prod"},
      {publish({{"--version", "1.2.3"}}), "bad version 1.2.3"},
      {publish({{"--version", "1.2.3.4.5"}}), "bad version 1.2.3.4.5"},
      {publish({{"--version", "01.2.3.4"}}), "bad version 01.2.3.4"},
      {publish({{"--version", "1.2.3.-4"}}), "bad version 1.2.3.-4"},
      {publish({{"--version", "1..2.3"}}), "bad version 1..2.3"},
      {publish({{"--version", "1.2.3.4 "}}), "bad version 1.2.3.4 "},
      {publish({{"--version", "9223372036854775808.0.0.0"}}), "bad version 9223372036854775808.0.0.0"},
      {publish({}, {}), "publish needs a source folder"},
      {publish({}, {"missing"}), "no source folder missing"},
      {publish({}, {"file"}), "source file is not a folder"},
      {{"publish", "--force=yes"}, "option --force takes no value"},
      {publish({}, {"src", "src"}), "publish takes one source folder"},
      {publish({{"--root", (dir_ / "src/root").string()}}),
       "--root " + (dir_ / "src/root").string() + " lies inside the source folder src"},
      {publish({{"--root", (dir_ / "src").string()}}),
       "--root " + (dir_ / "src").string() + " lies inside the source folder src"},
      {publish({{"--notes", "notes.htm"}}), "--notes belongs to the launcher"},
      {publish({{"--product", "launcher"}, {"--notes", "missing.htm"}}), "no notes file missing.htm"},
  };
  for (const Case& c : cases) {
    ProcessResult result = Run(c.args);
    // The joined command line labels each failure.
    std::string shown = base::Join(c.args);
    EXPECT_EQ(result.exitCode, 2) << shown << "\n" << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("publisher: " + c.message), std::string::npos) << shown << "\n"
                                                                                     << result.errorOutput;
    EXPECT_EQ(result.output, "") << shown;
    // Argument errors create nothing, not even the root folder.
    EXPECT_FALSE(fs::exists(root)) << shown;
  }
}

TEST_F(Publisher, HelpNamesBothCommands) {
  // Help is asked for in three ways: alone, after publish, and as -h after serve.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"publish", "--help"}, {"serve", "-h"}}) {
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << base::Join(args);
    EXPECT_NE(result.output.find("publisher serve [--host HOST] [--port PORT] [--root FOLDER]"), std::string::npos);
    EXPECT_NE(result.output.find("publisher publish --root FOLDER --product qrv|launcher"), std::string::npos);
    // The synopsis names every option of both commands.
    std::string synopsis = result.output.substr(0, result.output.find("\n\n"));
    for (const char* option : {"[--rate BYTES]", "[--download-host URL]", "[--notes FILE]", "[--force]"}) {
      EXPECT_NE(synopsis.find(option), std::string::npos) << option << "\n" << synopsis;
    }
    EXPECT_EQ(result.errorOutput, "");
  }
}

TEST_F(Publisher, UnpublishableSourcesFailAndRecordNothing) {
  struct Case {
    Files files;
    std::string product;
    std::string message;
  };
  const Case cases[] = {
      {{{"ok", "x"}, {"a#b", "x"}}, "qrv", "its path holds '%', '?' or '#'"},
      {{{"50%off", "x"}}, "qrv", "its path holds '%', '?' or '#'"},
      {{{"why?", "x"}}, "qrv", "its path holds '%', '?' or '#'"},
      {{{"back\\slash", "x"}}, "qrv", "holds a backslash"},
      {{{"tab\there", "x"}}, "qrv", "holds a control character"},
      {{{"bad\xFFname", "x"}}, "qrv", "is not well-formed UTF-8"},
      {{{"manifest.json", "{}"}}, "qrv", "that path holds the version's own manifest"},
      {{{"versionlog/log.htm", "x"}}, "launcher", "that path holds the version's own update notes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path source = MakeSource("bad" + std::to_string(n++), c.files);
    ProcessResult result = Run({"publish", "--root", Root().string(), "--product", c.product, "--branch",
                                "windows_base", "--version", "1.0.0.1", source.string()});
    // A source that cannot be published ends with code 1, unlike the code 2 of bad arguments.
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_NE(result.errorOutput.find(c.message), std::string::npos) << result.errorOutput;
    // A refused publish leaves neither the branch folder nor the state file behind.
    EXPECT_FALSE(fs::exists(Root() / c.product / "windows_base")) << c.message;
    EXPECT_FALSE(fs::exists(Root() / "publisher-state.json")) << c.message;
  }
  // A path under the game's notes place is an ordinary game file.
  Publish("qrv", "windows_base", "1.0.0.1", GameSource("game", {{"versionlog/log.htm", "x"}}));
}

TEST_F(Publisher, AStateFileThatDoesNotDecodeIsNeitherServedNorOverwritten) {
  fs::path source = GameSource("game", {{"a", "a"}});
  fs::create_directories(Root());
  // The state file holds text that is not JSON.
  WriteFile(Root() / "publisher-state.json", "not json");
  {
    PublisherProcess server(Root());
    auto reply = Client(server).Get("/v1/version/query?branch=windows_union&product=qrv");
    ASSERT_TRUE(reply);
    // The server does not fall back to an empty state: the query gets 500, with code 500 in the
    // body.
    EXPECT_EQ(reply->status, 500);
    json body = json::parse(reply->body, nullptr, false);
    EXPECT_EQ(body.value("code", 0), 500) << reply->body;
  }
  ProcessResult result = Run({"publish", "--root", Root().string(), "--product", "qrv", "--branch", "windows_prod",
                              "--version", "1.0.0.1", source.string()});
  // Publishing refuses as well, and the file is left byte for byte as it was.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errorOutput.find("publisher-state.json is not a JSON object"), std::string::npos)
      << result.errorOutput;
  EXPECT_EQ(ReadFile(Root() / "publisher-state.json"), "not json");

  // A table where a record belongs is replaced; the rest is kept.
  WriteFile(Root() / "publisher-state.json", R"({"latest": {"qrv": 5, "launcher": {"windows_dev": "x"}}, "note": 1})");
  Publish("qrv", "windows_prod", "1.0.0.1", source);
  json state = json::parse(ReadFile(Root() / "publisher-state.json"));
  // The number where the game's table belongs is replaced by a proper record for windows_union.
  EXPECT_EQ(state["latest"]["qrv"]["windows_union"]["version"], "1.0.0.1");
  // A top-level key the publisher does not use survives the rewrite.
  EXPECT_EQ(state["note"], 1);
  PublisherProcess server(Root());
  EXPECT_EQ(VersionText(QueryVersion(server, "qrv", "windows_union")), "1.0.0.1");
  auto reply = Client(server).Get("/v1/version/query?branch=windows_dev&product=launcher");
  ASSERT_TRUE(reply);
  // The launcher entry "x" is not a record, so its branch is not served.
  EXPECT_EQ(reply->status, 404);
}

TEST_F(Publisher, PathsNeverLeaveTheFolder) {
  Publish("qrv", "windows_prod", "1.0.0.1", GameSource("game", {{"a.txt", "inside"}}));
  WriteFile(dir_ / "secret.txt", "SECRET");
  fs::path version = Root() / "qrv/windows_union/1.0.0.1";
  // This link points outside the root, to the secret file.
  fs::create_symlink(dir_ / "secret.txt", version / "link-out");
  // These are a link within the version, a folder link out of the branch folder, and below them a
  // named pipe.
  fs::create_symlink("a.txt", version / "link-in");
  fs::create_directory_symlink(dir_.Path(), Root() / "qrv/windows_union/link-dir");
  ::mkfifo((version / "pipe").c_str(), 0644);

  PublisherProcess server(Root());
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/qrv/windows_union/1.0.0.1/a.txt", 200},
      {"/qrv/../secret.txt", 400},
      {"/qrv/../../secret.txt", 400},
      {"/qrv/%2e%2e/%2E%2E/secret.txt", 400},
      {"/qrv/windows_union/1.0.0.1/..%2f..%2f..%2f..%2fsecret.txt", 400},
      {"/launcher/%2e%2e%2f%2e%2e%2fsecret.txt", 400},
      {"/qrv/windows_union/1.0.0.1/a.txt%00.htm", 400},
      {"/qrv/windows_union/1.0.0.1/..%5c..%5c..%5c..%5csecret.txt", 404},
      {"/qrv/windows_union/1.0.0.1/link-out", 404},
      {"/qrv/windows_union/1.0.0.1/link-in", 404},
      {"/qrv/windows_union/link-dir/secret.txt", 404},
      {"/qrv/windows_union/1.0.0.1/pipe", 404},
      {"/qrv/windows_union/1.0.0.1/", 404},
      {"/qrv/windows_union/1.0.0.1", 404},
      {"/qrv/", 404},
      {"/qrv//etc/passwd", 404},
      {"/qrv/windows_union/1.0.0.1/./a.txt", 404},
      {"/qrv/windows_union/1.0.0.1/missing", 404},
      {"/publisher-state.json", 404},
      {"/.publisher.lock", 404},
      {"/../secret.txt", 404},
      {"//etc/passwd", 404},
  };
  for (const Case& c : cases) {
    // rawGet sends each target untouched, so no client library resolves ".." or re-encodes the
    // path first.
    RawReply reply = rawGet(server.Port(), c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << "\n" << reply.text;
    // Whatever the status, no reply may carry the secret file's content, or "latest", a key of the
    // state file.
    EXPECT_EQ(reply.text.find("SECRET"), std::string::npos) << c.target;
    EXPECT_EQ(reply.text.find("latest"), std::string::npos) << c.target;
  }
}

TEST_F(Publisher, FilesCarryLengthAndLastModifiedAndAreSentWhole) {
  // The source holds one 100,000-byte file.
  fs::path source = GameSource("game", {{"data.pak", pattern(100000, 2)}});
  // Tue, 20 Jul 2021 15:04:05 GMT
  timespec times[2] = {{1626793445, 0}, {1626793445, 0}};
  // The modification time is set to fixed seconds, so Last-Modified can be compared with an exact
  // text.
  ASSERT_EQ(::utimensat(AT_FDCWD, (source / "data.pak").c_str(), times, 0), 0);
  Publish("qrv", "windows_dev", "4.3.2.1", source);
  // A sparse file of 5 GiB laid in place by hand: its length passes 32 bits.
  fs::path big = Root() / "qrv/windows_dev/4.3.2.1/big.bin";
  {
    // big.bin is laid directly into the published folder after publishing, so only serving is
    // tested and not copying.
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // 5LL << 30 is 5,368,709,120 bytes, past the 4,294,967,296 that 32 bits can count. ftruncate
    // makes the file sparse, so no disk space is used.
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
  }

  PublisherProcess server(Root());
  httplib::Client client = Client(server);
  // The requests are: plain, offering gzip, one range, and a range running past the end. Each must
  // get 200 with the whole uncompressed file and its full length; neither compression nor partial
  // content is ever used.
  const httplib::Headers asks[] = {
      {}, {{"Accept-Encoding", "gzip, deflate"}}, {{"Range", "bytes=10-19"}}, {{"Range", "bytes=99990-200000"}}};
  for (const httplib::Headers& headers : asks) {
    auto reply = client.Get("/qrv/windows_dev/4.3.2.1/data.pak", headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Last-Modified"), "Tue, 20 Jul 2021 15:04:05 GMT");
    EXPECT_EQ(reply->get_header_value("Content-Length"), "100000");
    EXPECT_FALSE(reply->has_header("Content-Encoding"));
    EXPECT_TRUE(reply->body == pattern(100000, 2));
  }
  // A HEAD request gives the length without sending the 5 GiB body.
  auto head = client.Head("/qrv/windows_dev/4.3.2.1/big.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "5368709120");
  EXPECT_TRUE(head->has_header("Last-Modified"));
}

// A rate spreads a transfer over time, so that a demo's progress can be
// watched; the file still arrives whole.
TEST_F(Publisher, ARateSpreadsEachTransferOverTime) {
  const std::string content = pattern(300000, 4);
  Publish("qrv", "windows_dev", "1.0.0.1", GameSource("game", {{"data.pak", content}}));
  // The extra arguments limit each transfer to 1,000,000 bytes a second.
  PublisherProcess server(Root(), {"--rate", "1000000"});
  httplib::Client client = Client(server);
  auto start = std::chrono::steady_clock::now();
  auto reply = client.Get("/qrv/windows_dev/1.0.0.1/data.pak");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body == content);
  // 300,000 bytes at 1,000,000 a second: the last piece leaves after 0.2 s at the earliest.
  EXPECT_GE(took, std::chrono::milliseconds(200));
}

TEST_F(Publisher, ConcurrentClientsEachGetTheWholeFile) {
  // 24 << 20 is 25,165,824 bytes, which is large enough for the four transfers to overlap.
  const std::string content = pattern(24 << 20, 3);
  Publish("qrv", "windows_base", "1.0.0.1", GameSource("game", {{"big.pak", content}}));
  const std::string digest = crypto_utils::Md5Hex(content);
  PublisherProcess server(Root());

  // The client library builds shared parsing state at its first request; made
  // here, before the threads exist, so that they only ever read it.
  ASSERT_TRUE(Client(server).Head("/qrv/windows_base/1.0.0.1/big.pak"));

  constexpr int kClients = 4;
  std::string digests[kClients];
  std::size_t sizes[kClients] = {};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client = Client(server);
      crypto_utils::Md5 md5;
      // Each chunk is hashed and counted as it arrives, and no body is kept.
      auto reply = client.Get("/qrv/windows_base/1.0.0.1/big.pak", [&](const char* data, std::size_t length) {
        md5.Update(data, length);
        // Each thread writes only its own index of sizes and digests, so no lock is needed. They
        // are read only after every join.
        sizes[i] += length;
        return true;
      });
      // The digest is kept only for a 200 reply. Otherwise it stays empty and fails the comparison
      // below.
      if (reply && reply->status == 200) digests[i] = crypto_utils::HexLower(md5.Sum());
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(sizes[i], content.size()) << i;
    EXPECT_EQ(digests[i], digest) << i;
  }
}

TEST_F(Publisher, ReportsArePrintedOneLineEachAndAnswered) {
  fs::create_directories(Root());
  PublisherProcess server(Root());
  httplib::Client client = Client(server);
  // The second form has line breaks in its values and lacks aid, uid and level.
  const httplib::Params forms[] = {
      {{"aid", "0"},
       {"detail", R"({"appVersion":"1.0.3.12","udid":"0123456789ABCDEF"})"},
       {"event", "launcher_open"},
       {"level", "info"},
       {"uid", "0"}},
      {{"event", "two\nlines"}, {"detail", "x\r\ny"}},
  };
  for (const httplib::Params& form : forms) {
    auto reply = client.Post("/v1/report/log", form);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"code":0,"msg":"ok"})");
  }
  // Fields are printed in a fixed order, as event, aid, uid, level, detail. Missing ones print as
  // empty. CR and LF are written as \x0d and \x0a, so that each report stays on one line.
  const std::string lines[] = {
      R"(report: event=launcher_open aid=0 uid=0 level=info detail={"appVersion":"1.0.3.12","udid":"0123456789ABCDEF"})"
      "\n",
      "report: event=two\\x0alines aid= uid= level= detail=x\\x0d\\x0ay\n",
  };
  for (const std::string& line : lines) EXPECT_TRUE(server.WaitForOutput(line)) << line << "\n" << server.Output();
}

TEST_F(Publisher, EndsCleanlyOnTermAndInterrupt) {
  fs::create_directories(Root());
  struct Case {
    int signal;
    std::vector<std::string> command;
  };
  // Options alone mean serve, as earlier scripts start it.
  for (const Case& c : {Case{SIGTERM, {"serve"}}, Case{SIGINT, {"serve"}}, Case{SIGTERM, {}}}) {
    const int signal = c.signal;
    PublisherProcess server(Root(), {}, c.command);
    // A served query shows that the server is up before the signal is sent.
    auto reply = Client(server).Get("/v1/version/query?branch=windows_dev&product=qrv");
    ASSERT_TRUE(reply);
    // Either signal must end the server with code 0, after it prints "publisher: stopped".
    EXPECT_EQ(server.Stop(signal), 0) << signal << "\n" << server.ErrorOutput();
    EXPECT_NE(server.Output().find("publisher: stopped"), std::string::npos) << server.Output();
  }
}

TEST_F(Publisher, ServeFailuresEndWithCodeOne) {
  fs::create_directories(Root());
  WriteFile(dir_ / "file", "not a folder");
  // This running server holds a port, so a second server asking for the same port fails with
  // EADDRINUSE.
  PublisherProcess taken(Root());
  const std::string takenPort = std::to_string(taken.Port());
  // The system's reason for a name that does not resolve, as this machine gives it.
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* none = nullptr;
  // A name under .invalid does not resolve. The lookup gives the code whose text this machine
  // prints, and the expected message is built from that text.
  int unresolved = ::getaddrinfo("no-such-host.invalid", "0", &hints, &none);
  ASSERT_NE(unresolved, 0);
  // The three failures are a root that is a file, a port already taken, and a host that does not
  // resolve. Each must end with code 1.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"serve", "--port", "0", "--root", (dir_ / "file").string()}, "file is not a folder"},
      {{"serve", "--port", takenPort, "--root", Root().string()},
       "publisher: cannot listen on 127.0.0.1:" + takenPort + ": " + std::strerror(EADDRINUSE) + "\n"},
      {{"serve", "--host", "no-such-host.invalid", "--port", "0", "--root", Root().string()},
       "publisher: cannot listen on no-such-host.invalid:0: " + std::string(::gai_strerror(unresolved)) + "\n"},
  };
  for (const auto& [args, message] : cases) {
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 1) << base::Join(args);
    EXPECT_NE(result.errorOutput.find(message), std::string::npos) << result.errorOutput;
  }
}

// What a launcher would never install of a version: publishing it would
// make every launcher delete the game, or never update its executable.
TEST_F(Publisher, SourcesThatWouldWipeInstallationsAreRefusedUnlessForced) {
  struct Case {
    std::string product;
    Files files;
    std::string reason;
  };
  // A game must hold a file under WindowsNoEditor/ that a launcher installs; saved games alone or
  // a qrv.exe at the top do not count. A launcher version needs QRVLauncher.exe at its top, so
  // bin/QRVLauncher.exe and the .temp name do not count.
  const Case cases[] = {
      {"qrv", {}, "it holds no file that a launcher installs"},
      {"qrv", {{"top.ini", "x"}, {"Engine/x.dat", "x"}}, "it holds no file under WindowsNoEditor/"},
      {"qrv", {{"WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav", "x"}}, "it holds no file that a launcher installs"},
      {"qrv",
       {{"WindowsNoEditor/Engine/Saved/Logs/x.log", "x"}, {"qrv.exe", "x"}},
       "it holds no file under WindowsNoEditor/"},
      {"launcher", {}, "it holds no file that a launcher installs"},
      {"launcher", {{"res/view/index.htm", "<p>"}}, "it holds no QRVLauncher.exe"},
      {"launcher", {{"bin/QRVLauncher.exe", "x"}, {"QRVLauncher.exe.temp", "x"}}, "it holds no QRVLauncher.exe"},
      {"launcher",
       {{"res/config/conf.json", "{}"}, {"log/launcher.log", "x"}, {"qrv/WindowsNoEditor/qrv.exe", "x"}},
       "it holds no file that a launcher installs"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = c.product + std::to_string(n++);
    fs::path source = MakeSource(name, c.files);
    std::vector<std::string> args = {"publish", "--root",    Root().string(), "--product", c.product,
                                     "--branch", "windows_dev", "--version", "1.0.0." + std::to_string(n),
                                     source.string()};
    ProcessResult refused = Run(args);
    EXPECT_EQ(refused.exitCode, 1) << name << "\n" << refused.errorOutput;
    EXPECT_NE(refused.errorOutput.find("publisher: refused to publish " + source.string() + ": " + c.reason),
              std::string::npos)
        << name << "\n"
        << refused.errorOutput;
    // The refusal also names --force, the way to publish anyway.
    EXPECT_NE(refused.errorOutput.find("--force"), std::string::npos) << name;
    EXPECT_EQ(refused.output, "") << name;
    EXPECT_FALSE(fs::exists(Root() / c.product / "windows_dev")) << name;
    EXPECT_FALSE(fs::exists(Root() / "publisher-state.json")) << name;

    // Forced, the version is published as asked, with a warning that says why it would be refused.
    args.insert(args.end() - 1, "--force");
    // The args now have --force just before the source folder.
    ProcessResult forced = Run(args);
    EXPECT_EQ(forced.exitCode, 0) << name << "\n" << forced.errorOutput;
    EXPECT_NE(forced.errorOutput.find("publisher: warning: " + source.string() + ": " + c.reason),
              std::string::npos)
        << name << "\n"
        << forced.errorOutput;
    EXPECT_NE(forced.output.find("publisher: published " + c.product + " 1.0.0." + std::to_string(n)),
              std::string::npos)
        << name;
    // The root is removed so that the next case starts with no state file and no branch folder,
    // which its refusal checks rely on.
    fs::remove_all(Root());
  }
}

// Files below the places that launchers keep for the player (saved games,
// logs, configuration) and below those they clear themselves: named, and
// neither copied nor listed.
TEST_F(Publisher, FilesLaunchersNeverInstallAreLeftOutWithAWarning) {
  struct Case {
    std::string product;
    std::string path;
    bool installed;
  };
  // Game files under WindowsNoEditor/qrv/Saved or WindowsNoEditor/Engine/Saved are left out, while
  // SavedGames.txt and any Saved folder elsewhere stay. Launcher sources lose conf.json, version
  // and manifest.json under res/config, but not other.json; they also lose res/temp, log, qrv, the
  // .temp executable and uninst.exe.
  const Case cases[] = {
      {"qrv", "WindowsNoEditor/qrv.exe", true},
      {"qrv", "WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav", false},
      {"qrv", "WindowsNoEditor/qrv/Saved/Config/Windows/Game.ini", false},
      {"qrv", "WindowsNoEditor/Engine/Saved/Logs/qrv.log", false},
      {"qrv", "WindowsNoEditor/qrv/SavedGames.txt", true},
      {"qrv", "WindowsNoEditor/Saved/x.dat", true},
      {"qrv", "qrv/Saved/x.dat", true},
      {"launcher", "QRVLauncher.exe", true},
      {"launcher", "res/view/index.htm", true},
      {"launcher", "res/config/other.json", true},
      {"launcher", "res/config/conf.json", false},
      {"launcher", "res/config/version", false},
      {"launcher", "res/config/manifest.json", false},
      {"launcher", "res/temp/OldLauncher.exe", false},
      {"launcher", "log/launcher.log", false},
      {"launcher", "qrv/WindowsNoEditor/qrv.exe", false},
      {"launcher", "QRVLauncher.exe.temp", false},
      {"launcher", "uninst.exe", false},
  };
  // Each product's cases are published together as one source under windows_dev, version 1.0.0.1.
  for (const char* product : {"qrv", "launcher"}) {
    Files files;
    for (const Case& c : cases) {
      if (c.product == product) files[c.path] = "content of " + c.path;
    }
    ProcessResult result = Run({"publish", "--root", Root().string(), "--product", product, "--branch",
                                "windows_dev", "--version", "1.0.0.1", MakeSource(product, files).string()});
    ASSERT_EQ(result.exitCode, 0) << product << "\n" << result.errorOutput;
    const fs::path version = Root() / product / "windows_dev/1.0.0.1";
    file_utils::Manifest manifest;
    ASSERT_FALSE(file_utils::DecodeManifest(ReadFile(version / "manifest.json"), manifest));
    for (const Case& c : cases) {
      if (c.product != product) continue;
      const std::string warning = "publisher: warning: left out \"" + c.path + "\": launchers never install it\n";
      // A left-out file must be absent from the manifest and from the folder, and be named in a
      // warning. A kept file must appear in both, with no warning.
      EXPECT_EQ(manifest.count(c.path), c.installed ? 1u : 0u) << c.path;
      EXPECT_EQ(fs::exists(version / c.path), c.installed) << c.path;
      EXPECT_EQ(result.errorOutput.find(warning) != std::string::npos, !c.installed)
          << c.path << "\n"
          << result.errorOutput;
    }
  }
}

TEST_F(Publisher, TheSummaryCountsFiles) {
  // GameSource always adds the 10-byte script "#!/bin/sh\n". An empty source therefore counts 1
  // file of 10 bytes, and one added 2-byte file makes 2 files of 12 bytes.
  const std::pair<Files, std::string> cases[] = {
      {{}, ": 1 file, 10 bytes, in qrv/windows_dev/1.0.0.1;"},
      {{{"WindowsNoEditor/a.pak", "aa"}}, ": 2 files, 12 bytes, in qrv/windows_dev/1.0.0.1;"},
  };
  int n = 0;
  for (const auto& [files, summary] : cases) {
    // Both cases publish the same version from different folders, game0 and game1. The second
    // replaces the first.
    ProcessResult result = Run({"publish", "--root", Root().string(), "--product", "qrv", "--branch",
                                "windows_dev", "--version", "1.0.0.1",
                                GameSource("game" + std::to_string(n++), files).string()});
    ASSERT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_NE(result.output.find(summary), std::string::npos) << result.output;
  }
}

// A launcher fetches a version's files one after another: one connection
// serves them all, however many there are.
TEST_F(Publisher, AConnectionServesEveryRequestItsClientSends) {
  Files files;
  // There are twelve files of 1000 to 1011 bytes, each with its own seed.
  for (int i = 0; i < 12; ++i) files["WindowsNoEditor/file" + std::to_string(i) + ".pak"] = pattern(1000 + i, i);
  Publish("qrv", "windows_dev", "1.0.0.1", GameSource("game", files));
  PublisherProcess server(Root());

  // One easy handle is reused for every transfer, so curl can keep its connection open between
  // them.
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  // An empty proxy keeps curl from using any proxy set in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // The unary + turns the captureless lambda into a plain function pointer, which is what
  // curl_easy_setopt's variadic argument must receive.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t length, void* to) {
    static_cast<std::string*>(to)->append(data, length);
    return length;
  });
  long connects = 0;
  std::set<long> localPorts;
  for (const auto& [path, content] : files) {
    body.clear();
    std::string url = server.Base() + "/qrv/windows_dev/1.0.0.1/" + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK) << path;
    long status = 0, newConnections = 0, localPort = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // NUM_CONNECTS counts only the connections that this transfer newly opened. A total of 1 means
    // the first transfer connected and the other eleven reused that connection.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
    curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localPort);
    EXPECT_EQ(status, 200) << path;
    EXPECT_TRUE(body == content) << path;
    connects += newConnections;
    localPorts.insert(localPort);
  }
  curl_easy_cleanup(curl);
  // The single local port confirms it: every transfer left through the same socket.
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(localPorts.size(), 1u);
}

// Clients that keep their connections busy hold every thread of the server;
// one more client is served all the same while they go on, as each of them
// is asked to reconnect while others wait.
TEST_F(Publisher, BusyConnectionsMakeRoomForWaitingClients) {
  Publish("qrv", "windows_dev", "1.0.0.1", GameSource("game", {}));
  PublisherProcess server(Root());
  const std::string url = server.Base() + "/qrv/windows_dev/1.0.0.1/WindowsNoEditor/qrv.exe";
  // curl's global setup happens once here, before any thread calls curl_easy_init.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  // Each call fetches the game's executable and throws its body away.
  auto get = [&url](CURL* curl, long& status) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t length, void*) { return length; });
    CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return result;
  };

  // More busy clients than the server has threads, each asking again and
  // again on its connection until the waiting client has been served.
  constexpr int kBusy = 40;
  // One deadline bounds the busy loops, the wait for them to start, and the waiting client.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < kBusy; ++i) {
    // Each busy thread asks again and again on its own handle. It adds to started once, after its
    // first successful reply.
    busy.emplace_back([&] {
      CURL* curl = curl_easy_init();
      bool counted = false;
      long status = 0;
      while (!done && std::chrono::steady_clock::now() < deadline) {
        if (get(curl, status) == CURLE_OK && !counted) {
          counted = true;
          ++started;
        }
      }
      curl_easy_cleanup(curl);
    });
  }
  // The waiting client asks only after all 40 have been served once, so every one of them holds a
  // connection by then.
  while (started < kBusy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CURL* curl = curl_easy_init();
  long status = 0;
  CURLcode result = get(curl, status);
  // done is set only after this check, so a true result means the client was served while the busy
  // threads were still asking.
  bool servedWhileBusy = std::chrono::steady_clock::now() < deadline;
  done = true;
  for (std::thread& thread : busy) thread.join();
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  EXPECT_EQ(started, kBusy);
  EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(servedWhileBusy);
}

// A connection on which nothing more is asked is closed, so that idle
// clients do not hold the server's threads.
TEST_F(Publisher, AnIdleConnectionIsClosed) {
  Publish("qrv", "windows_dev", "1.0.0.1", GameSource("game", {}));
  PublisherProcess server(Root());
  int fd = connectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  // Without Connection: close, HTTP/1.1 leaves the connection open after the reply. Only the
  // server's closing of an idle connection ends the stream.
  std::string request = "GET /qrv/windows_dev/1.0.0.1/WindowsNoEditor/qrv.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The reply, then the end of the stream, well before this bound.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  // 0 means the server closed the connection. If it had stayed open, recv would end after 30
  // seconds with -1 and a timeout error.
  EXPECT_EQ(n, 0) << std::strerror(errno);
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  // The body follows the blank line that ends the headers. It is the ten-byte script that
  // GameSource adds.
  EXPECT_NE(reply.find("\r\n\r\n#!/bin/sh\n"), std::string::npos) << reply;
}

}  // namespace

/*
 * Tests the file_utils functions that hash one file, walk a folder into a manifest and compare two
 * manifests, plus the IsPathExist and InContainer helpers. Files are laid out in a TempDir, and
 * GenerateManifest is always called through Generate, which also captures the standard-error lines
 * so that per-file failure messages can be compared. Tests that need permissions to block access
 * run their body through RunWithoutRoot and skip when root cannot be given up. The large-folder
 * test checks the result against a file-by-file pass built from Iterate_File and addManifestEntry.
 */
#include "app/file_utils/manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <sstream>

#include "app/crypto_utils/md5.h"
#include "file_test_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using file_utils::Manifest;
using file_utils::NCFileInfo;
using testing_support::TempDir;

constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

// Leaves a Unix-domain socket at `path`: a file that no one can open, root included.
void MakeSocket(const fs::path& path) {
  // bind creates the socket's file on disk; closing the descriptor afterwards leaves that file
  // behind for the tests to trip over.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array, so the path plus its terminating NUL must fit; the assertion
  // returns before strcpy when a temporary path is too long.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// size starts at -1 so a test can see that GetFileMd5 wrote it; the failure tests expect it set to
// 0.
struct Md5Result {
  std::string md5;
  // The sentinel value: any result other than -1 came from GetFileMd5.
  std::int64_t size = -1;
  base::Error err;
};

// Gathers GetFileMd5's two output parameters and its error into one value that a test can inspect.
Md5Result Md5Of(const fs::path& path) {
  Md5Result result;
  result.err = file_utils::GetFileMd5(path.string(), result.md5, result.size);
  return result;
}

TEST(GetFileMd5, DigestAndSizeOfFiles) {
  TempDir dir;
  Md5Result empty = Md5Of(dir.Write("empty", ""));
  EXPECT_FALSE(empty.err);
  EXPECT_EQ(empty.md5, kEmptyMd5);
  EXPECT_EQ(empty.size, 0);

  // Many blocks of 32768 bytes and a partial last one.
  Md5Result large = Md5Of(dir.Write("large", std::string(1000000, 'a')));
  EXPECT_FALSE(large.err) << large.err.Message();
  EXPECT_EQ(large.md5, "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(large.size, 1000000);

  // The link is followed, so it hashes as its target with the same digest and size.
  fs::create_symlink(dir / "large", dir / "link");
  Md5Result linked = Md5Of(dir / "link");
  EXPECT_EQ(linked.md5, large.md5);
  EXPECT_EQ(linked.size, 1000000);
}

TEST(GetFileMd5, FailuresGiveEmptyTextAndZero) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "folderlink");
  fs::create_symlink(dir / "missing", dir / "dangling");
  MakeSocket(dir / "socket");

  // A folder, whether named directly or through a link, gives the fixed "dir not have md5" error
  // instead of an open error.
  Md5Result folder = Md5Of(dir / "folder");
  EXPECT_EQ(folder.err, base::Error("dir not have md5"));
  EXPECT_EQ(Md5Of(dir / "folderlink").err, base::Error("dir not have md5"));
  // A missing path, a dangling link and a socket all fail when opened; rfind with position 0 is a
  // prefix check on "open <path>: ".
  for (const char* name : {"missing", "dangling", "socket"}) {
    Md5Result failed = Md5Of(dir / name);
    EXPECT_TRUE(failed.err) << name;
    EXPECT_EQ(failed.err.Message().rfind("open " + (dir / name).string() + ": ", 0), 0u) << failed.err.Message();
    EXPECT_EQ(failed.md5, "") << name;
    EXPECT_EQ(failed.size, 0) << name;
  }
  EXPECT_EQ(folder.md5, "");
  EXPECT_EQ(folder.size, 0);
}

TEST(GetFileMd5, SizeComesFromTheStatusNotFromTheBytesRead) {
  // A named pipe's status says 0 bytes while it still holds written data.
  TempDir dir;
  fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Opening the read end non-blocking returns at once without a writer, and while this reader
  // stays open the written bytes stay in the pipe after the writer closes.
  int keeper = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // keeps the data in the pipe
  ASSERT_GE(keeper, 0);
  // A reader is already open, so this blocking write-only open returns at once.
  int writer = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  ::close(writer);
  // GetFileMd5 reads the three bytes and gets the digest of "abc", while the status still reports
  // size 0.
  Md5Result filled = Md5Of(pipe);
  EXPECT_FALSE(filled.err) << filled.err.Message();
  EXPECT_EQ(filled.md5, kAbcMd5);
  EXPECT_EQ(filled.size, 0);
  ::close(keeper);

  // Without a writer the pipe reads as empty at once instead of waiting for one.
  Md5Result empty = Md5Of(pipe);
  EXPECT_FALSE(empty.err);
  EXPECT_EQ(empty.md5, kEmptyMd5);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const std::string& field) {
  std::istringstream status(testing_support::ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    // stol skips the spaces after the colon and stops at " kB"; for example, "VmRSS:    1234 kB"
    // gives 1234.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  // A missing field gives -1; the ASSERT_GT on the starting value catches this, since the
  // comparison would then mean nothing.
  return -1;
}

TEST(GetFileMd5, MemoryDoesNotGrowWithFileSize) {
  TempDir dir;
  fs::path file = dir / "sparse";
  constexpr long kMiB = 1 << 20;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, 256 * kMiB), 0);  // no disk space taken, reads as zeros
  ::close(fd);
  // The expected digest comes from 256 blocks of one MiB of zeros, the same bytes the sparse file
  // reads as.
  crypto_utils::Md5 zeros;
  const std::string block(kMiB, '\0');
  for (int i = 0; i < 256; ++i) zeros.Update(block);

  // Writing 5 to clear_refs resets the peak resident size to the current one.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Current resident size just after the reset, then the peak reached during the hash.
  long before = StatusKiB("VmRSS");
  Md5Result hashed = Md5Of(file);
  long peak = StatusKiB("VmHWM");
  ASSERT_FALSE(hashed.err);
  EXPECT_EQ(hashed.md5, crypto_utils::HexLower(zeros.Sum()));
  EXPECT_EQ(hashed.size, 256 * kMiB);
  ASSERT_GT(before, 0);
  // 8 * 1024 KiB is 8 MiB: hashing 256 MiB must not raise the peak by that much, so the file
  // cannot be held in memory whole.
  EXPECT_LT(peak - before, 8 * 1024) << "peak resident size grew while hashing 256 MiB";
}

TEST(GetFileMd5, UnreadableFileFailsAtOpen) {
  TempDir dir;
  fs::path file = dir.Write("secret", "abc");
  ::chmod(file.c_str(), 0);
  // As root, the tree is handed to the unprivileged user and the body runs in a child; only a
  // string comes back, so the three fields are joined with "|".
  auto result = file_test::RunWithoutRoot(dir.Path(), [&] {
    Md5Result r = Md5Of(file);
    return r.md5 + "|" + std::to_string(r.size) + "|" + r.err.Message();
  });
  if (!result) GTEST_SKIP() << "running as root and root could not be given up, so no file is unreadable";
  // An empty digest, size 0, and the open error carrying the system's text for a denied access.
  EXPECT_EQ(*result, "|0|open " + file.string() + ": Permission denied");
}

TEST(IsPathExist, OnlyPathsWhoseStatusCanBeQueried) {
  TempDir dir;
  dir.Write("file", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "filelink");
  fs::create_symlink(dir / "missing", dir / "dangling");
  struct Case {
    std::string path;
    bool exists;
  };
  // A trailing slash on a folder still exists. The dangling link is false because the status query
  // follows the link. "file/x" is false because a file cannot hold entries. An empty path and a
  // name longer than the system allows are also false.
  const Case cases[] = {
      {(dir / "file").string(), true},     {(dir / "folder").string(), true},
      {(dir / "folder/").string(), true},  {(dir / "filelink").string(), true},
      {(dir / "missing").string(), false}, {(dir / "dangling").string(), false},
      {(dir / "file/x").string(), false},  {"", false},
      {std::string(5000, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(file_utils::IsPathExist(c.path), c.exists) << c.path;
}

TEST(IsPathExist, FalseWhenAccessIsDenied) {
  TempDir dir;
  dir.Write("locked/file", "x");
  ::chmod((dir / "locked").c_str(), 0);
  auto result = file_test::RunWithoutRoot(dir.Path(), [&] {
    return std::string(file_utils::IsPathExist((dir / "locked/file").string()) ? "true" : "false");
  });
  if (!result) GTEST_SKIP() << "running as root and root could not be given up, so no status query is denied";
  EXPECT_EQ(*result, "false");
}

// The three things a GenerateManifest call produces, kept together so a test can check all of
// them.
struct Generated {
  Manifest manifest;
  base::Error err;
  std::vector<std::string> lines;  // standard error
};

// The default null filter keeps every file, as the unfiltered run in
// FilterSeesTheRootAsGivenAndDecides shows. The manifest is filled inside the capture so that its
// log lines are caught.
Generated Generate(const std::string& root, const file_utils::FilterFun& filter = nullptr) {
  Generated result;
  result.lines =
      file_test::StdErrLines([&] { result.err = file_utils::GenerateManifest(root, filter, result.manifest); });
  return result;
}

TEST(GenerateManifest, ListsEveryFileWithSizeAndDigest) {
  TempDir dir;
  dir.Write("root/b.txt", "abc");
  dir.Write("root/A/deep/zero", "");
  dir.Write("root/.hidden", "abc");
  dir.Write("root/\xC3\xA9", "abc");
  dir.Write("root/back\\slash", "abc");
  fs::create_directories(dir / "root/empty/folder");
  dir.Write("outside/f", "abc");
  fs::create_symlink(dir / "outside/f", dir / "root/filelink");

  Generated generated = Generate((dir / "root").string());
  EXPECT_FALSE(generated.err);
  // The file named "back\slash" is keyed "back/slash", so backslashes in names become forward
  // slashes. The empty folders add nothing, and the link to a file outside the root is hashed as
  // its target.
  Manifest expected = {
      {"b.txt", {3, kAbcMd5}},    {"A/deep/zero", {0, kEmptyMd5}}, {".hidden", {3, kAbcMd5}},
      {"\xC3\xA9", {3, kAbcMd5}}, {"back/slash", {3, kAbcMd5}},    {"filelink", {3, kAbcMd5}},
  };
  EXPECT_EQ(generated.manifest, expected);
  // A clean walk writes nothing to standard error.
  EXPECT_TRUE(generated.lines.empty()) << file_test::Lines(generated.lines);
}

TEST(GenerateManifest, FilesThatCannotBeHashedAreLeftOutWithOneLineEach) {
  TempDir dir;
  dir.Write("root/a.txt", "abc");
  dir.Write("root/z.txt", "abc");
  dir.Write("target/inner.txt", "abc");
  fs::create_directory_symlink(dir / "target", dir / "root/dirlink");
  fs::create_symlink(dir / "missing", dir / "root/dangling");
  MakeSocket(dir / "root/socket");

  std::vector<std::string> filtered;
  // The filter records every relative path it is asked about and accepts all of them, so every
  // failure comes from hashing.
  Generated generated = Generate((dir / "root").string(), [&](const std::string&, const std::string& relative_path) {
    filtered.push_back(relative_path);
    return true;
  });
  EXPECT_FALSE(generated.err);
  EXPECT_EQ(generated.manifest, (Manifest{{"a.txt", {3, kAbcMd5}}, {"z.txt", {3, kAbcMd5}}}));
  // The link to a folder reaches the filter and the hashing, but is never descended.
  EXPECT_EQ(filtered, (std::vector<std::string>{"a.txt", "dangling", "dirlink", "socket", "z.txt"}));
  // Each entry that cannot be hashed is left out of the manifest and logs one line,
  // "file(<relative path>) GetFileMd5 fail."; StdErrLines has already stripped the timestamp.
  EXPECT_EQ(generated.lines,
            (std::vector<std::string>{"file(dangling) GetFileMd5 fail.", "file(dirlink) GetFileMd5 fail.",
                                      "file(socket) GetFileMd5 fail."}));
}

TEST(GenerateManifest, FilterSeesTheRootAsGivenAndDecides) {
  TempDir dir;
  dir.Write("qrv/WindowsNoEditor/qrv.exe", "abc");
  dir.Write("qrv/WindowsNoEditor/qrv/Saved/save.sav", "abc");
  dir.Write("qrv/WindowsNoEditor/qrv/Saved/zero", "");
  dir.Write("res/config/version", "1.0.0.0");
  dir.Write("QRVLauncher.exe", "abc");
  // Relative roots such as "./qrv" resolve inside the temporary folder while this object lives.
  file_test::WorkingDirectory cwd(dir.Path());

  std::vector<std::string> roots;
  Generated game = Generate("./qrv", [&](const std::string& root_path, const std::string& relative_path) {
    roots.push_back(root_path);
    // Rejects the whole Saved subtree, so only qrv.exe stays.
    return !relative_path.starts_with("WindowsNoEditor/qrv/Saved/");
  });
  EXPECT_FALSE(game.err);
  EXPECT_EQ(game.manifest, (Manifest{{"WindowsNoEditor/qrv.exe", {3, kAbcMd5}}}));
  // The three files under qrv each reach the filter once, and each time the root appears exactly
  // as given, "./qrv", not made absolute or cleaned up.
  EXPECT_EQ(roots, (std::vector<std::string>(3, "./qrv")));

  // With "./" as the root, the relative paths begin with the folder names, for example "qrv/..."
  // and "res/config/version".
  Generated launcher = Generate("./", [](const std::string&, const std::string& relative_path) {
    return !relative_path.starts_with("qrv/") && relative_path != "res/config/version";
  });
  EXPECT_FALSE(launcher.err);
  EXPECT_EQ(launcher.manifest, (Manifest{{"QRVLauncher.exe", {3, kAbcMd5}}}));

  Generated everything = Generate("./");
  EXPECT_EQ(everything.manifest.size(), 5u);
  // Keys are relative to the root and carry no "./" prefix; the empty file still has an entry,
  // with size 0 and the empty digest.
  EXPECT_EQ(everything.manifest.at("qrv/WindowsNoEditor/qrv/Saved/zero"), (NCFileInfo{0, kEmptyMd5}));
}

// Many files are hashed by several threads; the manifest and the failure
// lines must still be those of a file-by-file pass in the walk's order.
TEST(GenerateManifest, LargeFolderGivesTheFileByFileResult) {
  TempDir dir;
  for (int i = 0; i < 400; ++i) {
    // Sizes are i * 37 % 1000 bytes of one letter; for example, i = 30 gives 110 bytes of 'e'.
    std::string content(static_cast<std::size_t>(i * 37 % 1000), static_cast<char>('a' + i % 26));
    dir.Write("root/d" + std::to_string(i % 7) + "/f" + std::to_string(i), content);
  }
  // Two names for one key: the later in walk order wins.
  dir.Write("root/x/y", "first");
  // This name is also keyed "x/y" once its backslash becomes a slash; the check at the end expects
  // its content, "second", to win.
  dir.Write("root/x\\y", "second");
  // Five entries of each kind: dangling links, folder links and sockets, which earlier tests show
  // cannot be hashed, and FIFOs.
  for (int i = 0; i < 20; ++i) {
    std::string name = "root/d" + std::to_string(i % 7) + "/bad" + std::to_string(i);
    switch (i % 4) {
      case 0:
        fs::create_symlink(dir / "missing", dir / name);
        break;
      case 1:
        fs::create_directory_symlink(dir / "root/x", dir / name);
        break;
      case 2:
        MakeSocket(dir / name);
        break;
      case 3:
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
        break;
    }
  }
  std::string root = (dir / "root").string();
  // Drops every path ending in "3", such as "d3/f3" or "d6/bad13", so the filtered run differs
  // from the unfiltered one.
  file_utils::FilterFun filter = [](const std::string&, const std::string& relative_path) {
    return !relative_path.ends_with("3");
  };

  // The comparison runs twice, once with an empty filter and once with the one above.
  for (const file_utils::FilterFun& each : {file_utils::FilterFun(), filter}) {
    Generated oneByOne;
    // The reference result is built one file at a time in walk order, using the same filter, with
    // its log lines captured the same way.
    oneByOne.lines = file_test::StdErrLines([&] {
      file_utils::Iterate_File(root, "", [&](const std::string& root_path, const std::string& relative_path) {
        file_utils::addManifestEntry(each, oneByOne.manifest, root_path, relative_path);
      });
    });
    Generated generated = Generate(root, each);
    EXPECT_FALSE(generated.err);
    // These bounds keep the final equalities from passing between two empty results.
    EXPECT_GT(oneByOne.manifest.size(), 300u);
    // "second" is six bytes, and its digest must be the one stored under x/y.
    EXPECT_EQ(oneByOne.manifest.at("x/y"), (NCFileInfo{6, crypto_utils::HexLower(crypto_utils::Md5Sum("second"))}));
    EXPECT_EQ(generated.manifest, oneByOne.manifest);
    EXPECT_GE(oneByOne.lines.size(), 10u);
    EXPECT_EQ(generated.lines, oneByOne.lines);
  }
}

TEST(GenerateManifest, RootFailures) {
  TempDir dir;
  dir.Write("file", "abc");
  fs::create_directories(dir / "empty");
  fs::create_directory_symlink(dir / "empty", dir / "rootlink");
  // The trailing slash is kept and shows verbatim in the error text.
  std::string missing = (dir / "missing").string() + "/";
  std::string file = (dir / "file").string();

  Generated notFound = Generate(missing);
  EXPECT_EQ(notFound.err, base::Error("GenerateManifest fail, dir(" + missing + ") not found"));
  Generated notDir = Generate(file);
  EXPECT_EQ(notDir.err, base::Error("GenerateManifest fail, dir(" + file + ") is not dir"));
  // An empty root counts as not found.
  EXPECT_EQ(Generate("").err, base::Error("GenerateManifest fail, dir() not found"));

  // An empty root, and a root given as a link to a folder, succeed.
  for (const char* root : {"empty", "rootlink"}) {
    Generated generated = Generate((dir / root).string());
    EXPECT_FALSE(generated.err) << root;
    EXPECT_TRUE(generated.manifest.empty()) << root;
  }
}

TEST(GenerateManifest, UnreadableFilesAndUnlistableFoldersWithoutRoot) {
  TempDir dir;
  dir.Write("root/a.txt", "abc");
  dir.Write("root/secret.txt", "abc");
  dir.Write("root/locked/inner.txt", "abc");
  dir.Write("closed/inner.txt", "abc");
  ::chmod((dir / "root/secret.txt").c_str(), 0);
  ::chmod((dir / "root/locked").c_str(), 0);
  ::chmod((dir / "closed").c_str(), 0);
  auto result = file_test::RunWithoutRoot(dir.Path(), [&] {
    std::string text;
    for (const char* root : {"root", "closed"}) {
      Generated generated = Generate((dir / root).string());
      // Copying into a std::map puts the keys in order, so the returned text does not depend on
      // how the manifest iterates.
      std::map<std::string, NCFileInfo> sorted(generated.manifest.begin(), generated.manifest.end());
      for (const auto& [key, info] : sorted) text += key + " " + std::to_string(info.Size) + "\n";
      for (const auto& line : generated.lines) text += line + "\n";
      text += generated.err ? generated.err.Message() + "\n" : "ok\n";
    }
    return text;
  });
  if (!result) GTEST_SKIP() << "running as root and root could not be given up, so nothing is unreadable";
  // secret.txt logs its line, and the unlistable "locked" folder leaves no entry and no line. The
  // "closed" root exists but cannot be listed, so it succeeds with nothing.
  EXPECT_EQ(*result,
            "a.txt 3\n"
            "file(secret.txt) GetFileMd5 fail.\n"
            "ok\n"
            "ok\n");  // a root that exists but cannot be listed gives an empty manifest
}

TEST(DiffManifest, SortsEveryKeyIntoExactlyOneResult) {
  struct Case {
    const char* name;
    Manifest local;
    Manifest remote;
    Manifest deleted, created, updated, same;
  };
  // Variants of localA: remoteA differs only in size, upper only in letter case, changed in its
  // last hex digit, and spaced by a trailing space.
  const NCFileInfo localA{3, kAbcMd5};
  const NCFileInfo remoteA{4, kAbcMd5};
  const NCFileInfo upper{3, "900150983CD24FB0D6963F7D28E17F72"};
  const NCFileInfo changed{3, "900150983cd24fb0d6963f7d28e17f73"};
  const NCFileInfo spaced{3, "900150983cd24fb0d6963f7d28e17f72 "};
  const Case cases[] = {
      {"both empty", {}, {}, {}, {}, {}, {}},
      {"remote empty", {{"a", localA}, {"b", upper}}, {}, {{"a", localA}, {"b", upper}}, {}, {}, {}},
      {"local empty", {}, {{"a", remoteA}}, {}, {{"a", remoteA}}, {}, {}},
      // Only Md5 is compared; unchanged entries come from the local side.
      {"same digest, other size", {{"a", localA}}, {{"a", remoteA}}, {}, {}, {}, {{"a", localA}}},
      // Digests are hexadecimal numbers: letter case does not make a change.
      {"upper-case remote", {{"a", localA}}, {{"a", upper}}, {}, {}, {}, {{"a", localA}}},
      {"upper-case local", {{"a", upper}}, {{"a", localA}}, {}, {}, {}, {{"a", upper}}},
      // Changed entries come from the remote side; any other difference is a change.
      {"other digest", {{"a", localA}}, {{"a", changed}}, {}, {}, {{"a", changed}}, {}},
      {"digest with a space", {{"a", localA}}, {{"a", spaced}}, {}, {}, {{"a", spaced}}, {}},
      {"remote without md5", {{"a", localA}}, {{"a", {}}, {"n", {}}}, {}, {{"n", {}}}, {{"a", {}}}, {}},
      // Keys are exact text.
      {"case and backslash",
       {{"Dir/a.txt", localA}, {"dir/b.txt", localA}},
       {{"dir/a.txt", localA}, {"dir\\b.txt", localA}},
       {{"Dir/a.txt", localA}, {"dir/b.txt", localA}},
       {{"dir/a.txt", localA}, {"dir\\b.txt", localA}},
       {},
       {}},
      {"mixed",
       {{"keep", localA}, {"change", localA}, {"gone", localA}},
       {{"keep", upper}, {"change", changed}, {"new", remoteA}},
       {{"gone", localA}},
       {{"new", remoteA}},
       {{"change", changed}},
       {{"keep", localA}}},
  };
  for (const Case& c : cases) {
    // Copies taken before the call prove that DiffManifest leaves both of its inputs untouched.
    const Manifest localCopy = c.local;
    const Manifest remoteCopy = c.remote;
    // Results come in the order deleted (only local), created (only remote), updated (differing
    // digest, remote values) and same (local values).
    auto [delete_dic, create_dic, update_dic, same_dic] = file_utils::DiffManifest(c.local, c.remote);
    EXPECT_EQ(delete_dic, c.deleted) << c.name;
    EXPECT_EQ(create_dic, c.created) << c.name;
    EXPECT_EQ(update_dic, c.updated) << c.name;
    EXPECT_EQ(same_dic, c.same) << c.name;
    EXPECT_EQ(c.local, localCopy) << c.name;
    EXPECT_EQ(c.remote, remoteCopy) << c.name;
  }
}

TEST(InContainer, ListsArraysTablesAndOtherKinds) {
  const std::vector<int> numbers = {1, 2, 3};
  const std::array<std::string, 2> texts = {"a", "b"};
  const std::list<long> longs = {1, 2};
  const int raw[] = {4, 5};
  const Manifest table = {{"key", {}}};
  const std::map<int, std::string> byNumber = {{7, "seven"}};

  EXPECT_TRUE(file_utils::InContainer(2, numbers));
  EXPECT_FALSE(file_utils::InContainer(4, numbers));
  // Elements must match in type as well as value: a long or double never matches an int element.
  EXPECT_FALSE(file_utils::InContainer(2L, numbers));   // same value, other type
  EXPECT_FALSE(file_utils::InContainer(2.0, numbers));  // same value, other type
  EXPECT_TRUE(file_utils::InContainer(2L, longs));
  EXPECT_TRUE(file_utils::InContainer(5, raw));
  // A string literal is compared with the std::string elements.
  EXPECT_TRUE(file_utils::InContainer("b", texts));
  EXPECT_TRUE(file_utils::InContainer(std::string("a"), texts));
  EXPECT_FALSE(file_utils::InContainer("c", texts));
  // For a keyed container, the lookup goes by key, in exact letter case.
  EXPECT_TRUE(file_utils::InContainer(std::string("key"), table));
  EXPECT_TRUE(file_utils::InContainer("key", table));
  EXPECT_FALSE(file_utils::InContainer("Key", table));
  EXPECT_FALSE(file_utils::InContainer(1, table));  // not of the key type
  EXPECT_TRUE(file_utils::InContainer(7, byNumber));
  EXPECT_FALSE(file_utils::InContainer(std::string("seven"), byNumber));  // values are not keys
  // A string, a number or a struct is not treated as a container, and the answer is false.
  EXPECT_FALSE(file_utils::InContainer("a", std::string("abc")));         // text is no list
  EXPECT_FALSE(file_utils::InContainer(1, 1));
  EXPECT_FALSE(file_utils::InContainer(1, NCFileInfo{1, ""}));
}

}  // namespace

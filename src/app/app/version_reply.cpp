/*
 * Decodes the API server's version reply with a JSON scanner. Each member name is matched against
 * a key table and dispatched to a field reader, and unknown members are skipped. The twelve
 * members of "data" are table-driven: kVersionKeys and kVersionMembers are parallel arrays. Each
 * entry of kVersionMembers sets exactly one pointer-to-member, which picks a text or a number
 * reader.
 */
#include "app/app/version_reply.h"

#include "platform/base/format.h"
#include "platform/base/json_scan.h"

namespace app {

namespace {

// The members of "data", in the record's order: each fills a text or a number.
struct VersionMember {
  std::string HTTPQueryVersion::*text;
  std::int64_t HTTPQueryVersion::*number;
};

constexpr std::string_view kVersionKeys[] = {
    "product", "branch",        "build_type",         "os",           "arch", "major", "minor", "micro",
    "hotfix",  "manifest_hash", "container_checksum", "download_host"};
// Positions here must match kVersionKeys, because the index found for a name selects the member.
// The static_assert below checks only the lengths.
constexpr VersionMember kVersionMembers[] = {
    {&HTTPQueryVersion::Product, nullptr},   {&HTTPQueryVersion::Branch, nullptr},
    {&HTTPQueryVersion::BuildType, nullptr}, {&HTTPQueryVersion::OS, nullptr},
    {&HTTPQueryVersion::Arch, nullptr},      {nullptr, &HTTPQueryVersion::Major},
    {nullptr, &HTTPQueryVersion::Minor},     {nullptr, &HTTPQueryVersion::Micro},
    {nullptr, &HTTPQueryVersion::Hotfix},    {&HTTPQueryVersion::Hash, nullptr},
    {&HTTPQueryVersion::CheckSum, nullptr},  {&HTTPQueryVersion::DownloadURL, nullptr}};
static_assert(std::size(kVersionKeys) == std::size(kVersionMembers));

constexpr std::string_view kReplyKeys[] = {"code", "data", "msg"};

// Error labels name the member's path. For example, label("data.major") gives version reply member
// "data.major".
std::string label(std::string_view key) { return base::Format("version reply member \"%s\"", key); }

bool readVersion(base::JsonScanner& scan, HTTPQueryVersion& version) {
  std::string name;
  return scan.ObjectOrNull(name, label("data"), [&] {
    int index = base::JsonMemberIndex(name, kVersionKeys);
    // Unknown members inside "data" are skipped, so extra server fields do not fail the decode.
    if (index < 0) return scan.Skip();
    const VersionMember& member = kVersionMembers[index];
    std::string field = label(base::Format("data.%s", kVersionKeys[index]));
    // A null text pointer means the entry is a number, since each entry sets only one of the two.
    return member.text ? scan.TextField(version.*member.text, field) : scan.Int64Field(version.*member.number, field);
  });
}

}  // namespace

base::Error DecodeQueryVersionResponse(std::string_view body, HTTPQueryVersionResponse& ret) {
  base::JsonScanner scan(body, "version reply");
  std::string name;
  return scan.Decode([&] {
    return scan.ObjectOrNull(name, "version reply", [&] {
      // The index follows kReplyKeys: 0 is code, 1 is data, 2 is msg. Any other name, including a
      // negative index for no match, is skipped.
      switch (base::JsonMemberIndex(name, kReplyKeys)) {
        case 0:
          return scan.Int64Field(ret.Code, label("code"));
        case 1:
          return readVersion(scan, ret.Data);
        case 2:
          return scan.TextField(ret.Msg, label("msg"));
        default:
          return scan.Skip();
      }
    });
  });
}

std::string VersionText(const HTTPQueryVersion& version) {
  return base::Format("%d.%d.%d.%d", version.Major, version.Minor, version.Micro, version.Hotfix);
}

}  // namespace app

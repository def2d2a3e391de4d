/*
 * Reads and writes the publisher's state file, a JSON object whose "latest" member maps product to
 * branch to a record of that branch's latest release, and maps products and distribution branches
 * to folders and query branches. FindLatest and RecordLatest each read the whole file anew through
 * readState, so nothing is cached between calls. RecordLatest rewrites the whole object but keeps
 * every member it does not touch. A release that FindLatest returns always holds a version that
 * ParseVersion accepts, and queryVersion dereferences ParseVersion's result on that basis.
 */
#include "release.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "app/model/branch.h"
#include "platform/base/format.h"
#include "platform/files.h"
#include "posix_file.h"

namespace publisher {

namespace {

using nlohmann::json;

std::string statePath(const std::string& root) { return root + "/" + kStateFile; }

// The whole state, {} when there is none yet.
base::Error readState(const std::string& root, json& state) {
  std::string path = statePath(root);
  std::string text;
  bool missing = false;
  if (base::Error error = ReadWholeFile(path, text, missing)) return error;
  if (missing) {
    state = json::object();
    return {};
  }
  // Parsing without exceptions gives a discarded value for bad text instead of throwing, and the
  // next line checks for it.
  state = json::parse(text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return base::Error(base::Format("%s is not a JSON object", path));
  return {};
}

std::string textMember(const json& record, const char* name) {
  auto member = record.find(name);
  // A missing or non-string member reads as empty, so a partial record still yields a Release;
  // only the version is checked afterwards.
  return member != record.end() && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::array<std::int64_t, 4>> ParseVersion(std::string_view text) {
  std::array<std::int64_t, 4> numbers{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start || (text[start] == '0' && at - start > 1)) return std::nullopt;
    // A part above the int64 maximum, such as 9223372036854775808, makes from_chars report out of
    // range, and the text is refused.
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + at, numbers[i]);
    if (ec != std::errc() || end != text.data() + at) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return numbers;
}

std::optional<std::string> VersionsFolder(const std::string& product, const std::string& distributionBranch) {
  if (product == "qrv") {
    auto storage = model::GetQrvOSSName(distributionBranch);
    if (storage) return "qrv/" + *storage;
  } else if (product == "launcher") {
    // The launcher's folder is named by the distribution branch itself, but only for a branch that
    // has a storage name.
    if (model::GetQrvOSSName(distributionBranch)) return "launcher/" + distributionBranch;
  }
  return std::nullopt;
}

std::optional<std::string> QueryBranch(const std::string& product, const std::string& distributionBranch) {
  if (product == "qrv") return model::GetQrvProductBranch(distributionBranch);
  if (product == "launcher" && model::GetQrvOSSName(distributionBranch)) return distributionBranch;
  return std::nullopt;
}

base::Error FindLatest(const std::string& root, const std::string& product, const std::string& branch,
                       std::optional<Release>& release) {
  // Cleared first, so a failure or an absent record leaves no earlier value behind.
  release.reset();
  json state;
  if (base::Error error = readState(root, state)) return error;
  auto products = state.find("latest");
  // A missing or wrongly typed level means nothing is recorded, which is not an error.
  if (products == state.end() || !products->is_object()) return {};
  auto branches = products->find(product);
  if (branches == products->end() || !branches->is_object()) return {};
  auto record = branches->find(branch);
  if (record == branches->end() || !record->is_object()) return {};
  Release found{product,
                branch,
                textMember(*record, "version"),
                textMember(*record, "folder"),
                textMember(*record, "manifest_hash"),
                textMember(*record, "build_type"),
                textMember(*record, "os"),
                textMember(*record, "arch")};
  if (!ParseVersion(found.version)) {
    return base::Error(base::Format("%s: bad version %s for %s %s", statePath(root), found.version, product, branch));
  }
  release = std::move(found);
  return {};
}

base::Error RecordLatest(const std::string& root, const Release& release) {
  json state;
  if (base::Error error = readState(root, state)) return error;
  // A hand-edited state may hold anything where a table belongs.
  json& products = state["latest"];
  if (!products.is_object()) products = json::object();
  json& branches = products[release.product];
  if (!branches.is_object()) branches = json::object();
  // The record is replaced whole, so no field of an earlier record for this product and branch
  // survives.
  branches[release.branch] = {
      {"version", release.version},      {"folder", release.folder}, {"manifest_hash", release.manifestHash},
      {"build_type", release.buildType}, {"os", release.os},         {"arch", release.arch}};
  // With the replace handler, invalid UTF-8 in a field is substituted instead of making dump
  // throw.
  std::string text = state.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  // Written beside it and renamed over it, so that a reader sees the old state or the new one whole.
  std::string path = statePath(root);
  std::string temporary = path + ".new";
  if (base::Error error = platform::WriteWholeFile(temporary, text, 0644)) return error;
  return platform::RenameReplacing(temporary, path);
}

}  // namespace publisher

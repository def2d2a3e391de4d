/*
 * Reads the proxy variables once per process and turns them into a route. ProxyRoute's constructor
 * parses all of the NO_PROXY text and prepends the loopback entries. ProxyFor then chooses only by
 * scheme and leaves host matching to whoever consumes NoProxy.
 */
#include "platform/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

// An empty value counts as unset, so with HTTP_PROXY set to "" and http_proxy set, the lower-case
// value is taken.
std::string environmentValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return "";
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  return {environmentValue("HTTP_PROXY", "http_proxy"), environmentValue("HTTPS_PROXY", "https_proxy"),
          environmentValue("NO_PROXY", "no_proxy")};
}

const ProxySettings& EnvironmentProxy() {
  static const ProxySettings settings = ProxySettings::FromEnvironment();
  return settings;
}

ProxyRoute::ProxyRoute(const ProxySettings& settings)
    : httpProxy_(settings.httpProxy), httpsProxy_(settings.httpsProxy), noProxy_("localhost,127.0.0.0/8,::1") {
  // Splits on commas, so " a, *,,b" gives "a", "*" and "b", with empty entries dropped; "*" clears
  // both proxies and is still appended to the list.
  std::string_view rest = settings.noProxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") {
      httpProxy_.clear();
      httpsProxy_.clear();
    }
    if (!entry.empty()) noProxy_.append(",").append(entry);
  }
}

const std::string& ProxyRoute::ProxyFor(std::string_view url) const {
  static const std::string direct;
  if (startsWithNoCase(url, "https://")) return httpsProxy_;
  if (startsWithNoCase(url, "http://")) return httpProxy_;
  return direct;
}

}  // namespace platform

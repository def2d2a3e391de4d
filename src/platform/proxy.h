#pragma once
// The proxy of the launcher's HTTP clients, taken from the environment as
// other programs on the machine take it.
#include <string>
#include <string_view>

namespace platform {

struct ProxySettings {
  std::string httpProxy;   // the proxy of http:// requests; empty: none
  std::string httpsProxy;  // the proxy of https:// requests; empty: none
  std::string noProxy;     // comma-separated hosts, domains and networks reached directly

  // HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each else its lower-case form.
  static ProxySettings FromEnvironment();
};

// The environment's settings, read once per process at the first call.
const ProxySettings& EnvironmentProxy();

// Which proxy a request takes. Loopback hosts are always reached directly;
// a "*" among the exempt entries switches every proxy off.
class ProxyRoute {
 public:
  explicit ProxyRoute(const ProxySettings& settings);

  // The proxy for the URL's scheme: "" for direct (which also keeps the HTTP
  // library from reading the environment itself).
  const std::string& ProxyFor(std::string_view url) const;
  // The exempt list in the HTTP library's form, loopback included.
  const std::string& NoProxy() const { return noProxy_; }

 private:
  std::string httpProxy_;
  std::string httpsProxy_;
  std::string noProxy_;
};

}  // namespace platform

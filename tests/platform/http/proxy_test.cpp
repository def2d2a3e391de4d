/*
 * Tests how proxy settings are read from the environment and how `ProxyRoute` chooses a proxy and
 * builds its exemption list. A set, non-empty upper-case variable wins over its lower-case form,
 * and an empty one falls back to it.
 */
#include "platform/proxy.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

using platform::ProxyRoute;
using platform::ProxySettings;

TEST(ProxySettings, FromEnvironmentUpperCaseFirst) {
  struct Case {
    const char *upperHttp, *lowerHttp, *upperHttps, *lowerHttps, *upperNo, *lowerNo;
    ProxySettings expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {"", "", ""}},
      {nullptr, "lower:1", nullptr, "slower:1", nullptr, "a", {"lower:1", "slower:1", "a"}},
      {"upper:2", "lower:1", "supper:2", "slower:1", "A", "a", {"upper:2", "supper:2", "A"}},
      {"", "lower:1", "", "slower:1", "", "a", {"lower:1", "slower:1", "a"}},
      {"only-http:3", nullptr, nullptr, nullptr, nullptr, nullptr, {"only-http:3", "", ""}},
  };
  for (const auto& c : cases) {
    // Each case sets all six variables for one pass of the loop.
    testing_support::ScopedEnv upperHttp("HTTP_PROXY", c.upperHttp), lowerHttp("http_proxy", c.lowerHttp);
    testing_support::ScopedEnv upperHttps("HTTPS_PROXY", c.upperHttps), lowerHttps("https_proxy", c.lowerHttps);
    testing_support::ScopedEnv upperNo("NO_PROXY", c.upperNo), lowerNo("no_proxy", c.lowerNo);
    auto settings = ProxySettings::FromEnvironment();
    EXPECT_EQ(settings.httpProxy, c.expected.httpProxy);
    EXPECT_EQ(settings.httpsProxy, c.expected.httpsProxy);
    EXPECT_EQ(settings.noProxy, c.expected.noProxy);
  }
}

TEST(ProxyRoute, EachSchemeTakesItsOwnProxyAndStarSwitchesAllOff) {
  struct Case {
    ProxySettings settings;
    std::string url, proxy, noProxy;
  } cases[] = {
      {{"hp:1", "sp:2", ""}, "http://h/x", "hp:1", "localhost,127.0.0.0/8,::1"},
      {{"hp:1", "sp:2", ""}, "HTTPS://h/x", "sp:2", "localhost,127.0.0.0/8,::1"},
      {{"hp:1", "", ""}, "https://h/x", "", "localhost,127.0.0.0/8,::1"},
      {{"hp:1", "sp:2", " a.example , .b.example,,10.0.0.0/8 "},
       "http://h/x",
       "hp:1",
       "localhost,127.0.0.0/8,::1,a.example,.b.example,10.0.0.0/8"},
      {{"hp:1", "sp:2", "x,*"}, "http://h/x", "", "localhost,127.0.0.0/8,::1,x,*"},
      {{"hp:1", "sp:2", "*"}, "https://h/x", "", "localhost,127.0.0.0/8,::1,*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.settings.noProxy);
    ProxyRoute route(c.settings);
    EXPECT_EQ(route.ProxyFor(c.url), c.proxy);
    EXPECT_EQ(route.NoProxy(), c.noProxy);
  }
}

}  // namespace

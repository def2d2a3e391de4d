/*
 * Tests of utils::HttpGet against local servers. The cases cover the body returned whatever the
 * status, how the URL is sent, gzip decoding, the redirect limit, and transport errors that leave
 * the body empty. They also cover partial bodies kept after the headers, and the separate connect,
 * TLS handshake and stall limits. Every limit is read from the global utils::httpGetSettings,
 * which each test adjusts and the fixture resets before and after. Transport errors are reported
 * as "Get \"url\": " followed by the cause.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/utils/http.h"
#include "support/report_server.h"

namespace {

using namespace std::chrono_literals;
using report_testing::ReportServer;
using report_testing::SilentListener;

// Each test starts from the shipped settings, without the environment's proxy.
class HttpGetTest : public testing::Test {
 protected:
  // An empty ProxySettings replaces whatever proxy the environment would give; TearDown resets the
  // global so later tests start from the shipped settings.
  void SetUp() override {
    utils::httpGetSettings = {};
    utils::httpGetSettings.proxy = platform::ProxySettings{};
  }
  void TearDown() override { utils::httpGetSettings = {}; }
};

TEST_F(HttpGetTest, BodyWhateverTheStatus) {
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    // The handler answers with the status named in the path, so "/404" yields 404 with body "body
    // of /404".
    response.status = std::stoi(request.path.substr(1));
    response.set_content("body of " + request.path, "application/json");
  });
  for (int status : {200, 201, 400, 404, 500, 503}) {
    std::string body = "stale";
    // Statuses 400 to 503 are not errors: the body still replaces "stale".
    base::Error error = utils::HttpGet(server.Base() + "/" + std::to_string(status), body);
    ASSERT_FALSE(error) << status << " " << error.Message();
    EXPECT_EQ(body, "body of /" + std::to_string(status));
  }
  // The first request shows the method and the fixed Accept-Encoding and User-Agent headers.
  auto request = server.Requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.headers.find("Accept-Encoding")->second, "gzip");
  EXPECT_EQ(request.headers.find("User-Agent")->second, "QRVLauncher");
}

TEST_F(HttpGetTest, QueryIsSentAsJoined) {
  ReportServer server;
  std::string body;
  // The doubled slash is kept, the space becomes %20 and the fragment "#x" is not sent.
  ASSERT_FALSE(utils::HttpGet(server.Base() + "//v1/version/query?branch=a b&product=qrv#x", body));
  EXPECT_EQ(server.Requests().at(0).target, "//v1/version/query?branch=a%20b&product=qrv");
}

TEST_F(HttpGetTest, GzipIsUndone) {
  ReportServer server(report_testing::ReplyGzipped);
  std::string body;
  ASSERT_FALSE(utils::HttpGet(server.Base() + "/q", body));
  EXPECT_EQ(body, report_testing::kGzippedText);
}

TEST_F(HttpGetTest, TenRedirectsFollowedTheEleventhIsATransportError) {
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    // The path counts the remaining hops, so "/10" takes ten 301 replies before "arrived".
    int hops = std::stoi(request.path.substr(1));
    if (hops == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      response.set_redirect("/" + std::to_string(hops - 1), 301);
      response.set_content("a page of the redirect itself", "text/html");
    }
  });
  std::string body;
  ASSERT_FALSE(utils::HttpGet(server.Base() + "/10", body));
  EXPECT_EQ(body, "arrived");
  std::string url = server.Base() + "/11";
  // An eleventh redirect is a transport error, and the body is left empty rather than holding a
  // redirect page.
  base::Error error = utils::HttpGet(url, body);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.Message().starts_with("Get \"" + url + "\": ")) << error.Message();
  EXPECT_EQ(body, "");
}

TEST_F(HttpGetTest, TransportErrorsGiveNoBody) {
  SilentListener closing(SilentListener::Mode::CloseAtOnce);
  std::string refused;
  {
    ReportServer gone;
    refused = gone.Base() + "/v1/version/query";
  }
  for (const std::string& url : {refused, closing.URL()}) {
    std::string body = "stale";
    base::Error error = utils::HttpGet(url, body);
    ASSERT_TRUE(error) << url;
    EXPECT_TRUE(error.Message().starts_with("Get \"" + url + "\": ")) << error.Message();
    EXPECT_EQ(body, "");
  }
  std::string body = "stale";
  // The "%zz" escape fails URL parsing before any connection, with a message starting "parse ".
  base::Error error = utils::HttpGet("http://127.0.0.1/%zz", body);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.Message().starts_with("parse ")) << error.Message();
  EXPECT_EQ(body, "");
}

TEST_F(HttpGetTest, FailedReadAfterTheHeadersKeepsWhatCame) {
  // Long enough that a slow (sanitized, loaded) machine gets the headers in
  // the first span: the stall limit counts from the start of the transfer.
  utils::httpGetSettings.stallLimit = 1000ms;
  utils::httpGetSettings.maxBodyBytes = 100000;
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/cut") {
      // Declares 1,000 bytes, sends 9 and then breaks the connection; the 9 bytes come back
      // without an error.
      response.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // breaks the connection
        return sink.write(R"({"code":0)", 9);
      });
    } else if (request.path == "/stall") {
      // (a type the server would not compress, so the bytes leave at once)
      response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        // After 4 bytes the server sleeps 3 s, past the 1 s stall limit, so the transfer ends with
        // those 4 bytes.
        if (offset > 0) {
          std::this_thread::sleep_for(3000ms);
          return false;
        }
        return sink.write(R"({"co)", 4);
      });
    } else {
      // This body never ends; the read stops at maxBodyBytes, giving exactly 100,000 bytes.
      response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        std::string block(64 * 1024, 'z');
        return sink.write(block.data(), block.size());
      });
    }
  });
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/cut", R"({"code":0)"},
      {"/stall", R"({"co)"},
      {"/endless", std::string(100000, 'z')},
  };
  for (const Case& c : cases) {
    std::string body;
    ASSERT_FALSE(utils::HttpGet(server.Base() + c.path, body)) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
  }
}

TEST_F(HttpGetTest, NoReplyWithinTheStallLimitIsATransportError) {
  utils::httpGetSettings.stallLimit = 300ms;
  SilentListener neverAccepts(SilentListener::Mode::NeverAccept);
  ReportServer slow([](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.set_content("late", "text/plain");
  });
  // Neither a listener that never accepts nor a handler that sleeps 1.5 s delivers 1,024 bytes
  // within 300 ms. The elapsed-time check below 1.4 s proves the call does not wait for the late
  // reply.
  for (const std::string& url : {neverAccepts.URL(), slow.Base() + "/q"}) {
    auto start = std::chrono::steady_clock::now();
    std::string body;
    base::Error error = utils::HttpGet(url, body);
    ASSERT_TRUE(error) << url;
    EXPECT_EQ(error.Message(), "Get \"" + url + "\": less than 1024 bytes received in 300ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_EQ(body, "");
  }
}

// A server whose queue is full never completes the connection.
TEST_F(HttpGetTest, ConnectingHasItsOwnLimit) {
  utils::httpGetSettings.connectLimit = 300ms;
  SilentListener queueFull(SilentListener::Mode::QueueFull);
  auto start = std::chrono::steady_clock::now();
  std::string body;
  base::Error error = utils::HttpGet(queueFull.URL(), body);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.Message().starts_with("Get \"" + queueFull.URL() + "\": ")) << error.Message();
  // The message lacks "bytes received in", so this failure comes from the connect limit and not
  // the stall rule.
  EXPECT_EQ(error.Message().find("bytes received in"), std::string::npos) << error.Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

// A server that takes the connection and never answers the TLS handshake.
TEST_F(HttpGetTest, TlsHandshakeHasItsOwnLimit) {
  utils::httpGetSettings.tlsHandshakeLimit = 300ms;
  SilentListener neverAccepts(SilentListener::Mode::NeverAccept);
  std::string url = neverAccepts.URL();
  // Replacing the first four characters turns "http" into "https", so the client attempts a TLS
  // handshake that never completes.
  url.replace(0, 4, "https");
  auto start = std::chrono::steady_clock::now();
  std::string body;
  base::Error error = utils::HttpGet(url, body);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Message(), "Get \"" + url + "\": TLS handshake timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST_F(HttpGetTest, ProxyOfTheSettings) {
  ReportServer proxy(
      [](const httplib::Request&, httplib::Response& response) { response.set_content("via proxy", "text/plain"); });
  // Only the plain HTTP proxy is set, pointing at the local server that answers "via proxy".
  utils::httpGetSettings.proxy = platform::ProxySettings{
      .httpProxy = "127.0.0.1:" + std::to_string(proxy.Port()), .httpsProxy = "", .noProxy = ""};
  std::string body;
  ASSERT_FALSE(utils::HttpGet("http://api.invalid/v1/version/query?branch=b&product=qrv", body));
  EXPECT_EQ(body, "via proxy");
  // The ".invalid" host is never resolved; the proxy receives the full URL as the request target.
  EXPECT_EQ(proxy.Requests().at(0).target, "http://api.invalid/v1/version/query?branch=b&product=qrv");
}

// A reply body trickled too slowly to bring 1,024 bytes in any span of the
// stall limit ends like a stalled one: what came is kept (and fails to
// decode in the version query). Without the rule this call would wait 50 s.
TEST_F(HttpGetTest, TrickledBodyEndsAtTheStallLimit) {
  utils::httpGetSettings.stallLimit = 1000ms;
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    // The client gives up at the stall limit, so the call ends in under 3 s and keeps a body of
    // more than 0 and fewer than 1,024 bytes.
    report_testing::StreamSlowly(response, "{\"code\":0", 1000, 50ms);
  });
  auto start = std::chrono::steady_clock::now();
  std::string body;
  ASSERT_FALSE(utils::HttpGet(server.Base() + "/v1/version/query", body));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_GT(body.size(), 0u);
  EXPECT_LT(body.size(), 1024u);
}

}  // namespace

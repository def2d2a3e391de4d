/*
 * Exercises ReportClient::PostForm against local servers. The tests check the headers it sends,
 * reuse of one connection, gzip decoding and the ten-redirect limit. They also check that failures
 * read "Post \"url\": cause", that a reply body is capped at kMaxReplyBytes, that a broken-off
 * body keeps what arrived, and that the proxy is chosen from ProxySettings.
 */
#include "app/action_log/report_client.h"

#include <gtest/gtest.h>

#include "support/report_server.h"

namespace {

using action_log::ReportClient;
using report_testing::ReportServer;
using report_testing::SilentListener;

// The reply the default ReportServer handler gives, as the tests below expect.
const char kReply[] = R"({"code":0,"msg":"ok"})";

TEST(ReportClient, PostsTheFormWithItsOwnHeadersOnly) {
  ReportServer server;
  ReportClient client(platform::ProxySettings{});
  // 5000 bytes would make curl send an Expect header; the checks below require none, and a
  // Content-Length rather than chunked encoding.
  std::string body = "aid=0&detail=" + std::string(5000, 'x');  // long enough for curl's Expect habit
  auto reply = client.PostForm(server.URL(), body);
  ASSERT_FALSE(reply.err) << reply.err.Message();
  EXPECT_EQ(reply.body, kReply);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/report/log");
  EXPECT_EQ(request.body, body);
  auto header = [&](const char* name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(header("Accept-Encoding"), "gzip");
  EXPECT_EQ(header("Expect"), "<none>");
  EXPECT_EQ(header("Transfer-Encoding"), "<none>");
}

TEST(ReportClient, IdleConnectionIsReused) {
  ReportServer server;
  ReportClient client(platform::ProxySettings{});
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(client.PostForm(server.URL(), "n=" + std::to_string(i)).err);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The same client port means the same TCP connection carried all three posts.
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
  EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
}

TEST(ReportClient, GzipReplyIsDecoded) {
  ReportServer server(report_testing::ReplyGzipped);
  ReportClient client(platform::ProxySettings{});
  auto reply = client.PostForm(server.URL(), "a=1");
  ASSERT_FALSE(reply.err) << reply.err.Message();
  EXPECT_EQ(reply.body, report_testing::kGzippedText);
}

TEST(ReportClient, FollowsRedirectsUpToTen) {
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/v1/report/log") {
      response.set_redirect("/moved", 307);  // keeps the POST and its body
    } else if (request.path == "/moved") {
      response.set_content(kReply, "application/json");
    } else {
      // Each hop appends "x", so the chain never repeats a path.
      response.set_redirect(request.path + "x", 302);  // an endless chain
    }
  });
  ReportClient client(platform::ProxySettings{});
  auto reply = client.PostForm(server.URL(), "a=1");
  ASSERT_FALSE(reply.err) << reply.err.Message();
  EXPECT_EQ(reply.body, kReply);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "a=1");

  std::string loop = server.Base() + "/loop";
  reply = client.PostForm(loop, "a=1");
  ASSERT_TRUE(reply.err);
  EXPECT_TRUE(reply.err.Message().starts_with("Post \"" + loop + "\": ")) << reply.err.Message();
  // Eleven requests reach /loop: the first and ten followed redirects. The eleventh redirect is
  // refused with an error, and the two earlier requests make the 13.
  EXPECT_EQ(server.Requests().size(), 2u + 11u);  // the first request and ten redirects followed
}

TEST(ReportClient, ExchangeFailuresNameTheRequest) {
  // Accepts and closes at once; the URL of the destroyed server is refused outright.
  SilentListener closing(SilentListener::Mode::CloseAtOnce);
  std::string refusedURL;
  {
    ReportServer gone;
    refusedURL = gone.URL();
  }
  ReportClient client(platform::ProxySettings{});
  for (const std::string& url : {refusedURL, closing.URL()}) {
    auto reply = client.PostForm(url, "a=1");
    ASSERT_TRUE(reply.err) << url;
    EXPECT_TRUE(reply.err.Message().starts_with("Post \"" + url + "\": ")) << reply.err.Message();
    // "Post \"" and "\": " add 9 bytes to the URL, so anything longer carries a cause.
    EXPECT_GT(reply.err.Message().size(), url.size() + 9) << "no cause given";
    EXPECT_EQ(reply.body, "");
  }
}

TEST(ReportClient, EndlessBodyIsCutAndKept) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    // Streams 64 KiB blocks with no end. The client keeps exactly the first kMaxReplyBytes and
    // reports no error.
    response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      std::string block(64 * 1024, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  ReportClient client(platform::ProxySettings{});
  auto reply = client.PostForm(server.URL(), "a=1");
  ASSERT_FALSE(reply.err) << reply.err.Message();
  EXPECT_EQ(reply.body, std::string(ReportClient::kMaxReplyBytes, 'z'));
}

TEST(ReportClient, BodyBrokenOffAfterTheHeadersKeepsWhatCame) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    // Announces 1000 bytes but sends 9 and then fails. The 9 bytes come back as the body with no
    // error.
    response.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // breaks the connection
      return sink.write(R"({"code":0)", 9);
    });
  });
  ReportClient client(platform::ProxySettings{});
  auto reply = client.PostForm(server.URL(), "a=1");
  ASSERT_FALSE(reply.err) << reply.err.Message();
  EXPECT_EQ(reply.body, R"({"code":0)");
}

// The proxy takes plain-HTTP reports unless the host is exempt or local.
TEST(ReportClient, ProxyFromSettings) {
  // Answers with its own msg so a reply shows which server gave it.
  ReportServer proxy([](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"code":0,"msg":"via proxy"})", "application/json");
  });
  ReportServer server;
  // The .invalid domain never resolves, so a direct attempt must fail.
  std::string remote = "http://report.invalid/v1/report/log";
  std::string viaProxy = R"({"code":0,"msg":"via proxy"})";
  struct Case {
    const char* name;
    std::string url;
    std::string noProxy;
    bool proxied;
  } cases[] = {
      {"remote host", remote, "", true},
      {"remote host, other hosts exempt", remote, "example.com,10.0.0.0/8", true},
      {"exempt host", remote, "other.example, report.invalid", false},
      {"exempt domain", remote, ".invalid", false},
      {"everything exempt", remote, "*", false},
      {"loopback address", server.URL(), "", false},
      {"localhost", "http://localhost:" + std::to_string(server.Port()) + "/v1/report/log", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportClient client(platform::ProxySettings{
        .httpProxy = "127.0.0.1:" + std::to_string(proxy.Port()), .httpsProxy = "", .noProxy = c.noProxy});
    std::size_t proxySeen = proxy.Requests().size();
    auto reply = client.PostForm(c.url, "a=1");
    EXPECT_EQ(proxy.Requests().size() - proxySeen, c.proxied ? 1u : 0u);
    if (c.proxied) {
      ASSERT_FALSE(reply.err) << reply.err.Message();
      EXPECT_EQ(reply.body, viaProxy);
      // Through a proxy, the request target is the whole absolute URL.
      EXPECT_EQ(proxy.Requests().back().target, c.url);
    } else if (c.url == remote) {
      // Went to the host directly, and the lookup failed.
      EXPECT_TRUE(reply.err);  // went for the host itself, which does not exist
    } else {
      EXPECT_FALSE(reply.err) << reply.err.Message();
      EXPECT_EQ(reply.body, kReply);
    }
  }
}

}  // namespace

/*
 * Checks how an action-log report is built and how its reply is judged. ReportForm puts the fixed
 * form fields around a detail map that EncodeDetail turns into one JSON text. EncodeForm then
 * turns the whole form into a URL-encoded body, AppendJsonString escapes each detail text, and
 * JudgeReply reads the server's answer. The expected bodies fix the byte order of keys, the JSON
 * escaping of text and the percent encoding laid over it, so a change at any stage alters the
 * body. The reply cases show that success depends on the code member alone, and only once the
 * whole body parses as one JSON value.
 */
#include "app/action_log/report_form.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/base/format.h"
#include "platform/base/json_text.h"

namespace {

using action_log::EncodeDetail;
using action_log::EncodeForm;
using action_log::Form;
using action_log::JudgeReply;
using action_log::Options;

// Sets level, aid and uid to info, 0 and 0. The detail map goes into a single detail field as JSON
// text, which is why the expected bodies show percent-encoded JSON inside detail.
Form ReportForm(const std::string& event, const Options& detail) {
  return Form{{{"level", "info"}, {"aid", "0"}, {"uid", "0"}, {"event", event}, {"detail", EncodeDetail(detail)}}};
}

TEST(ReportForm, OpenReportBodyByteForByte) {
  Form form = ReportForm("launcher_open", {{"udid", "0123456789ABCDEF"}, {"appVersion", "1.0.3.12"}});
  // Keys come out in byte order (aid, detail, event, level, uid) whatever order they were given
  // in. In the detail, braces, quotes, colon and comma become %7B, %22, %3A and %2C, while
  // letters, digits and dots stay as they are.
  EXPECT_EQ(EncodeForm(form),
            "aid=0&detail=%7B%22appVersion%22%3A%221.0.3.12%22%2C%22udid%22%3A%220123456789ABCDEF%22%7D"
            "&event=launcher_open&level=info&uid=0");
}

TEST(ReportForm, UpdateDetailKeysInByteOrder) {
  Options detail = {{"udid", "ID"},
                    {"product", "game"},
                    {"latestVersion", "1.0.4.0"},
                    {"bytes", int64_t{1234}},
                    {"appVersion", "1.0.3.12"}};
  // Keys are sorted by bytes: appVersion, bytes, latestVersion, product, udid. An int64 value is
  // written as a bare number and texts are quoted.
  EXPECT_EQ(EncodeDetail(detail),
            R"({"appVersion":"1.0.3.12","bytes":1234,"latestVersion":"1.0.4.0","product":"game","udid":"ID"})");
}

TEST(ReportForm, IntegersAsTheyCome) {
  struct Case {
    int64_t value;
    const char* json;
  } cases[] = {
      {0, R"({"bytes":0})"},
      {-5, R"({"bytes":-5})"},
      {std::numeric_limits<int64_t>::max(), R"({"bytes":9223372036854775807})"},
      {std::numeric_limits<int64_t>::min(), R"({"bytes":-9223372036854775808})"},
  };
  // Both int64 extremes appear in full decimal with no rounding. The minimum keeps its minus sign
  // and all nineteen digits.
  for (const auto& c : cases) EXPECT_EQ(EncodeDetail({{"bytes", c.value}}), c.json);
}

TEST(ReportForm, TextEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "1.0.3.12", R"("1.0.3.12")"},
      {"html characters", "<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line end at the end", "1.2.3.4\n", R"("1.2.3.4\n")"},
      {"carriage return and tab", "\r\t", R"("\r\t")"},
      {"other control characters", std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"delete stays", "\x7f", "\"\x7f\""},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"valid multi-byte", "\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbd", "\"\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbd\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"cut sequence, one mark per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"never a lead byte", "\xf5\xff", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    base::AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << c.name;
  }
}

TEST(ReportForm, FormEncoding) {
  // Keys are sorted, a space becomes +, and - _ . ~ stay as they are. The characters *, +, / and
  // %, the newline and every non-ASCII byte are percent-encoded in upper-case hex. An empty form
  // encodes to an empty body.
  EXPECT_EQ(EncodeForm(Form{{{"b", "a b"}, {"a", "-_.~*+/%"}, {"c", "\xe4\xb8\xad\n"}}}),
            "a=-_.~%2A%2B%2F%25&b=a+b&c=%E4%B8%AD%0A");
  EXPECT_EQ(EncodeForm(Form{}), "");
}

TEST(ReportForm, EscapedDetailIsThenPercentEncoded) {
  Form form = ReportForm("launcher_open", {{"appVersion", "1<2&\n"}, {"udid", "X"}});
  EXPECT_EQ(EncodeForm(form),
            "aid=0&detail=%7B%22appVersion%22%3A%221%5Cu003c2%5Cu0026%5Cn%22%2C%22udid%22%3A%22X%22%7D"
            "&event=launcher_open&level=info&uid=0");
}

TEST(ReportForm, LogTextOfTheForm) {
  Form form = ReportForm("launcher_close", {{"appVersion", "1.0"}, {"udid", "X"}});
  // %+v prints the form as a map of sorted keys to bracketed value lists. The detail appears as
  // raw JSON, not URL-encoded.
  EXPECT_EQ(base::Format("%+v", form),
            R"(map[aid:[0] detail:[{"appVersion":"1.0","udid":"X"}] event:[launcher_close] level:[info] uid:[0]])");
}

// succeeded holds only when the body is exactly one JSON object, with white space allowed around
// it, and its last code member is a number written as zero. A number counts as zero by its digits,
// so 0e400 succeeds while 1e-400 fails even though a double would round it to zero. msg holds a
// string msg as its text and any other non-null msg as compact JSON. Even a failed reply keeps its
// msg, but only when the body parses.
TEST(ReportReply, JudgedByCodeAlone) {
  // 100,000 levels of nested arrays, balanced, which must come back unchanged as msg.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string body;
    bool succeeded;
    std::optional<std::string> msg;
  } cases[] = {
      {R"({"code":0,"msg":"ok"})", true, "ok"},
      {R"({"code":0.0})", true, std::nullopt},
      {R"({"code":-0})", true, std::nullopt},
      {R"({"code":0e5})", true, std::nullopt},
      {R"(  {"msg":"x","code":0} )", true, "x"},
      {R"({"code":1,"code":0})", true, std::nullopt},  // the last member wins
      {"{\"code\":0,\"msg\":\"a\xff\"}", true, "a\xef\xbf\xbd"},
      {R"({"code":1,"msg":"busy"})", false, "busy"},
      {R"({"code":"0","msg":"text code"})", false, "text code"},
      {R"({"code":true})", false, std::nullopt},
      {R"({"code":false})", false, std::nullopt},
      {R"({"code":null})", false, std::nullopt},
      {R"({"Code":0})", false, std::nullopt},
      {R"({"msg":{"why":[1,2]}})", false, R"({"why":[1,2]})"},
      {R"({"code":2,"msg":3.5})", false, "3.5"},
      {R"({"code":2,"msg":null})", false, std::nullopt},
      {R"([{"code":0}])", false, std::nullopt},
      {R"("code")", false, std::nullopt},
      {R"({"code":0)", false, std::nullopt},
      {R"({"code":0} trailing)", false, std::nullopt},
      {"", false, std::nullopt},
      {"<html><body>502 Bad Gateway</body></html>", false, std::nullopt},
      {std::string(100000, '['), false, std::nullopt},
      // Nesting of any depth is read without recursion, and written back as compact text.
      {"{\"code\":1,\"msg\":" + deep + "}", false, deep},
      {"{\"code\":0,\"msg\":" + deep + "}", true, deep},
      {"{\"code\":0,\"x\":{\"y\":" + deep + "}}", true, std::nullopt},
      {"{\"code\":2,\"msg\":" + std::string(100000, '[') + "}", false, std::nullopt},
      {R"({"code":1,"msg":{ "a" : [ 1 , -2.5e3 , true , null , "x\u0041<" ] , "b" : { } }})", false,
       R"({"a":[1,-2.5e3,true,null,"xA\u003c"],"b":{}})"},
      // Bytes that are no JSON fail the reply.
      {"\xEF\xBB\xBF{\"code\":0}", false, std::nullopt},
      {std::string("{\"code\":0}\0garbage", 18), false, std::nullopt},
      {std::string("{\"code\":0,\"msg\":\"a\0\"}", 19), false, std::nullopt},
      // The one JSON rule: numbers are judged by their digits, surrogates stand unpaired as U+FFFD.
      {R"({"code":0,"x":1e400})", true, std::nullopt},
      {R"({"code":0e400})", true, std::nullopt},
      {R"({"code":1e-400})", false, std::nullopt},
      {R"({"code":-0.000})", true, std::nullopt},
      {R"({"code":0,"msg":"\ud800x"})", true, "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    auto verdict = JudgeReply(c.body);
    // Only the first 60 bytes of the body go into a failure message, which keeps it short for the
    // 200,000-byte bodies.
    EXPECT_EQ(verdict.succeeded, c.succeeded) << c.body.substr(0, 60);
    EXPECT_EQ(verdict.msg, c.msg) << c.body.substr(0, 60);
  }
}

}  // namespace

/*
 * Tests app::DecodeQueryVersionResponse, which reads a version-query body into an
 * HTTPQueryVersionResponse, and VersionText, which joins its four numbers with dots. Accepted
 * cases show that missing and null members leave fields as they were, that names match without
 * regard to case, and that unknown members of any kind or depth are skipped. Rejected cases show
 * that syntax errors and members of the wrong kind give a short error naming the fault.
 */
#include "app/app/version_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using app::DecodeQueryVersionResponse;
using app::HTTPQueryVersion;
using app::HTTPQueryVersionResponse;
using app::VersionText;

// An array nested depth levels deep; for example, Nested(2) is [[]]. A depth of 200000 is accepted
// where the value is skipped and rejected where an object is needed.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DecodeQueryVersionResponse, AcceptedReplies) {
  struct Case {
    const char* name;
    std::string body;
    std::int64_t code;
    std::string version;
    std::string msg;
  };
  const Case cases[] = {
      {"full reply", R"({"code":0,"data":{"major":1,"minor":2,"micro":3,"hotfix":4},"msg":"ok"})", 0, "1.2.3.4", "ok"},
      {"empty object", "{}", 0, "0.0.0.0", ""},
      {"only code", R"({"code":0})", 0, "0.0.0.0", ""},
      {"literal null", "null", 0, "0.0.0.0", ""},
      {"white space around", " \r\n\t{\"code\":5}\n ", 5, "0.0.0.0", ""},
      {"negative number", R"({"data":{"major":-1,"minor":0,"micro":0,"hotfix":0}})", 0, "-1.0.0.0", ""},
      {"signed 64-bit ends", R"({"code":-9223372036854775808,"data":{"major":9223372036854775807}})", INT64_MIN,
       "9223372036854775807.0.0.0", ""},
      {"-0 is an integer", R"({"code":-0})", 0, "0.0.0.0", ""},
      {"null members leave their fields", R"({"code":null,"data":null,"msg":null})", 0, "0.0.0.0", ""},
      {"null numbers in data", R"({"data":{"major":null,"minor":2}})", 0, "0.2.0.0", ""},
      {"names without regard to case", R"({"CODE":3,"Data":{"MAJOR":1,"Minor":2,"mIcRo":3,"HotFix":4},"MSG":"m"})", 3,
       "1.2.3.4", "m"},
      {"long s folds onto s", "{\"m\xC5\xBFg\":\"long s\"}", 0, "0.0.0.0", "long s"},
      {"later member wins", R"({"code":1,"Code":2,"data":{"major":1},"data":{"minor":2}})", 2, "1.2.0.0", ""},
      {"unknown members of any kind", R"({"x":[1,{"code":"no"}],"y":true,"z":-2.5e+3,"data":{"w":{}}})", 0, "0.0.0.0",
       ""},
      {"huge number in an unknown member", R"({"x":1e400,"y":-1e99999,"z":123456789012345678901234567890})", 0,
       "0.0.0.0", ""},
      {"deep nesting in an unknown member", "{\"x\":" + Nested(200000) + ",\"code\":7}", 7, "0.0.0.0", ""},
      {"escapes resolved", R"({"msg":"a\u00e9\n\"\ud83d\ude00"})", 0, "0.0.0.0", "a\xC3\xA9\n\"\xF0\x9F\x98\x80"},
      {"unpaired surrogate", R"({"msg":"\ud800x\udc00\ud800\ud83d\ude00"})", 0, "0.0.0.0",
       "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"bytes outside UTF-8", "{\"msg\":\"a\xFF\xC0\xAF\"}", 0, "0.0.0.0", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh response for each case, so no field carries over from the case before.
    HTTPQueryVersionResponse ret;
    base::Error error = DecodeQueryVersionResponse(c.body, ret);
    EXPECT_FALSE(error) << error.Message();
    EXPECT_EQ(ret.Code, c.code);
    EXPECT_EQ(VersionText(ret.Data), c.version);
    EXPECT_EQ(ret.Msg, c.msg);
  }
}

// The member names show which JSON key fills which field: manifest_hash fills Hash, the checksum
// key fills CheckSum, and download_host fills DownloadURL.
TEST(DecodeQueryVersionResponse, EveryTextMember) {
  HTTPQueryVersionResponse ret;
  base::Error error = DecodeQueryVersionResponse(
      R"({"data":{"product":"qrv","branch":"windows_dev","build_type":"release","os":"windows","arch":"amd64",)"
      R"("manifest_hash":"h","CONTAINER_CHEC)"
      "\xE2\x84\xAA"  // KELVIN SIGN folds onto k
      R"(SUM":"c","download_host":"d.example"}})",
      ret);
  ASSERT_FALSE(error) << error.Message();
  const HTTPQueryVersion& d = ret.Data;
  EXPECT_EQ(d.Product, "qrv");
  EXPECT_EQ(d.Branch, "windows_dev");
  EXPECT_EQ(d.BuildType, "release");
  EXPECT_EQ(d.OS, "windows");
  EXPECT_EQ(d.Arch, "amd64");
  EXPECT_EQ(d.Hash, "h");
  EXPECT_EQ(d.CheckSum, "c");
  EXPECT_EQ(d.DownloadURL, "d.example");
}

// Decodes into a response that is already filled: null members and absent ones both keep the
// earlier values, so only members the body sets are written.
TEST(DecodeQueryVersionResponse, NullLeavesWhatIsThere) {
  HTTPQueryVersionResponse ret;
  ret.Code = 9;
  ret.Data.Major = 7;
  ret.Msg = "kept";
  EXPECT_FALSE(DecodeQueryVersionResponse(R"({"data":null,"msg":null})", ret));
  EXPECT_EQ(ret.Code, 9);
  EXPECT_EQ(ret.Data.Major, 7);
  EXPECT_EQ(ret.Msg, "kept");
}

// Every rejected body must give an error whose text holds the given piece and stays under 300
// characters.
TEST(DecodeQueryVersionResponse, RejectedReplies) {
  struct Case {
    const char* name;
    std::string body;
    std::string errorPart;  // a piece of the error's text
  };
  // A byte-order mark and a NUL after the value get messages of their own. A member of the wrong
  // kind is named by its dotted path in lower case, for example data.major even for Major.
  const Case cases[] = {
      {"empty body", "", "parse error"},
      {"only white space", " \n", "parse error"},
      {"HTML page", "<html><body>502 Bad Gateway</body></html>", "parse error"},
      {"cut short", R"({"code":0,"data":{"major":1)", "parse error"},
      {"trailing data", R"({"code":0} x)", "parse error"},
      {"two values", "{}{}", "parse error"},
      {"trailing comma", R"({"code":0,})", "parse error"},
      {"leading zero", R"({"code":00})", "parse error"},
      {"byte-order mark", "\xEF\xBB\xBF{\"code\":0}", "byte-order mark"},
      {"NUL byte after the value", std::string("{\"code\":0}\0garbage", 18), "NUL byte"},
      {"backslash at the end", "{\"msg\":\"\\", "parse error"},
      {"cut escape", "{\"msg\":\"\\u12", "parse error"},
      {"code as text", R"({"code":"0"})", "\"code\" is not an integer"},
      {"code with a fraction", R"({"code":0.0})", "\"code\" is not an integer"},
      {"code with an exponent", R"({"code":1e2})", "\"code\" is not an integer"},
      {"code above the range", R"({"code":9223372036854775808})", "\"code\" is not an integer"},
      {"code below the range", R"({"code":-9223372036854775809})", "\"code\" is not an integer"},
      {"code far beyond a double", R"({"code":1e400})", "\"code\" is not an integer"},
      {"code as boolean", R"({"code":true})", "\"code\" is not an integer"},
      {"major as text", R"({"data":{"major":"1"}})", "\"data.major\" is not an integer"},
      {"major as object", R"({"data":{"Major":{}}})", "\"data.major\" is not an integer"},
      {"product as number", R"({"data":{"product":5}})", "\"data.product\" is not a string"},
      {"msg as number", R"({"msg":5})", "\"msg\" is not a string"},
      {"msg as array", R"({"msg":["x"]})", "\"msg\" is not a string"},
      {"data as array", R"({"data":[]})", "\"data\" is neither an object nor null"},
      {"data as text", R"({"data":"1.2.3.4"})", "\"data\" is neither an object nor null"},
      {"data as number", R"({"data":1})", "\"data\" is neither an object nor null"},
      {"top-level array", "[]", "neither an object nor null"},
      {"top-level number", "0", "neither an object nor null"},
      {"top-level text", R"("x")", "neither an object nor null"},
      {"deep nesting as data", "{\"data\":" + Nested(200000) + "}", "\"data\" is neither"},
      {"deep nesting alone", Nested(200000), "neither an object nor null"},
      {"deep nesting left open", std::string(1000000, '['), "parse error"},
      // A syntax error anywhere wins over a wrong kind met before it.
      {"syntax error after a wrong kind", R"({"code":"0","data":{)", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPQueryVersionResponse ret;
    base::Error error = DecodeQueryVersionResponse(c.body, ret);
    ASSERT_TRUE(error);
    EXPECT_NE(error.Message().find(c.errorPart), std::string::npos) << error.Message();
    EXPECT_LT(error.Message().size(), 300u) << error.Message();
  }
}

// Whatever the size of the offending value, the error quotes at most a short piece of it.
TEST(DecodeQueryVersionResponse, ErrorTextIsBounded) {
  // Each body puts a run of 1048576 digits, key characters or lead bytes where decoding fails, so
  // an error that quoted it whole would be over a megabyte.
  const std::string huge(1 << 20, '9');
  const std::string bodies[] = {"{\"code\":" + huge + "}", "{\"data\":{\"minor\":-" + huge + "}}",
                                "{\"code\":" + huge + ".5}", "{\"" + std::string(1 << 20, 'k') + "\" 1}",
                                "{\"msg\":\"" + std::string(1 << 20, '\xC3') + "x"};
  for (const std::string& body : bodies) {
    HTTPQueryVersionResponse ret;
    base::Error error = DecodeQueryVersionResponse(body, ret);
    ASSERT_TRUE(error);
    EXPECT_LT(error.Message().size(), 300u) << error.Message().substr(0, 300);
  }
}

TEST(VersionText, FourNumbersJoinedByDots) {
  struct Case {
    std::int64_t major, minor, micro, hotfix;
    const char* text;
  };
  // Negative numbers keep their sign, and both 64-bit ends print in full.
  const Case cases[] = {
      {0, 0, 0, 0, "0.0.0.0"},
      {1, 2, 3, 4, "1.2.3.4"},
      {-1, 0, 0, 0, "-1.0.0.0"},
      {1, 0, 3, 12, "1.0.3.12"},
      {INT64_MIN, INT64_MAX, 10, 0, "-9223372036854775808.9223372036854775807.10.0"},
  };
  for (const Case& c : cases) {
    HTTPQueryVersion version;
    version.Major = c.major;
    version.Minor = c.minor;
    version.Micro = c.micro;
    version.Hotfix = c.hotfix;
    EXPECT_EQ(VersionText(version), c.text);
  }
}

}  // namespace

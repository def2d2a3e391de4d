/*
 * Runs DecodeAppConfig over a table of conf.json contents and checks whether it fails and which of
 * the three fields it fills. A successful decode matches member names without regard to case and
 * lets the later of two duplicate or case-folded members win. A null value leaves a field as it
 * was, and unknown members of any type are skipped. A wrong type, stray data, a byte-order mark, a
 * NUL, or a top-level array or text fails with a short message. The later tests check that a
 * syntax error is reported ahead of a type error and that very deep nesting in an unknown member
 * still decodes.
 */
#include "app/app/config.h"

#include <gtest/gtest.h>

namespace {

// One content and its expected result. The three field expectations are read only when ok is true,
// because the fields left by a failed decode are not checked.
struct Case {
  const char* name;
  std::string content;
  bool ok;
  std::string apiserver;
  std::string branch;
  bool isEditor;
};

TEST(DecodeAppConfig, Cases) {
  // A top-level null succeeds and leaves every field at its default. A megabyte-long number given
  // to isEditor fails as a wrong type. A number too large for a double is accepted when it sits in
  // an unknown member, and invalid UTF-8 or unpaired surrogates in texts become U+FFFD.
  const Case cases[] = {
      {"all members and an unknown one",
       R"({"apiserver":"http://a.example","branch":"windows_dev","isEditor":true,"x":[1,{"y":2}]})", true,
       "http://a.example", "windows_dev", true},
      {"case-insensitive names", R"({"Branch":"windows_prod"})", true, "", "windows_prod", false},
      {"upper-case names", R"({"APIServer":"h","ISEDITOR":true})", true, "h", "", true},
      {"folded name given later wins", R"({"branch":"a","BRANCH":"b"})", true, "", "b", false},
      {"member given twice", R"({"branch":"a","branch":"b"})", true, "", "b", false},
      {"null value keeps field", R"({"branch":"a","branch":null,"isEditor":null})", true, "", "a", false},
      {"literal null", "null", true, "", "", false},
      {"empty object", "{}", true, "", "", false},
      {"white space around", " \n\t{\"branch\":\"windows_base\"} \r\n", true, "", "windows_base", false},
      {"escapes resolved, nothing trimmed", R"({"branch":" w\u0041\n "})", true, "", " wA\n ", false},
      {"unknown member of any type", R"({"other":{"branch":1}})", true, "", "", false},
      {"isEditor as text", R"({"isEditor":"true"})", false, "", "", false},
      {"isEditor as number", R"({"isEditor":1})", false, "", "", false},
      {"branch as number", R"({"branch":5})", false, "", "", false},
      {"branch as boolean", R"({"branch":true})", false, "", "", false},
      {"apiserver as array", R"({"apiserver":["h"]})", false, "", "", false},
      {"apiserver as object", R"({"apiserver":{}})", false, "", "", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, "", "", false},
      {"empty content", "", false, "", "", false},
      {"only white space", "  \n", false, "", "", false},
      {"trailing data", "{} x", false, "", "", false},
      {"second value", "{}{}", false, "", "", false},
      {"top-level array", "[]", false, "", "", false},
      {"top-level text", "\"windows_zelk\"", false, "", "", false},
      {"not JSON", "branch=windows_zelk", false, "", "", false},
      {"binary data with NUL", std::string("{\"branch\":\"a\0b\"}", 16), false, "", "", false},
      {"cut short", "{\"branch\":\"win", false, "", "", false},
      {"NUL after the object", std::string("{}\0{x", 4), false, "", "", false},
      {"NUL alone", std::string(1, '\0'), false, "", "", false},
      {"backslash at the end", "{\"branch\":\"\\", false, "", "", false},
      {"wrong kind and a huge number", "{\"isEditor\":" + std::string(1 << 20, '7') + "}", false, "", "", false},
      // The JSON rule shared by every decoder of outside input.
      {"number beyond a double in an unknown member", R"({"branch":"windows_dev","x":1e400})", true, "", "windows_dev",
       false},
      {"unpaired surrogate", R"({"branch":"a\ud800","apiserver":"\udc00\ud83d\ude00"})", true,
       "\xEF\xBF\xBD\xF0\x9F\x98\x80", "a\xEF\xBF\xBD", false},
      {"bytes outside UTF-8", "{\"branch\":\"a\xFF\"}", true, "", "a\xEF\xBF\xBD", false},
      {"long s folds onto s",
       "{\"api\xC5\xBF"
       "erver\":\"h\"}",
       true, "h", "", false},
      {"dotted capital I is no i", "{\"\xC4\xB0sEditor\":true}", true, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh config for each case, so a field that null or a missing member leaves alone must
    // read as empty text or false.
    app::appConfig config;
    base::Error error = app::DecodeAppConfig(c.content, config);
    // error is true on failure, so !error is the success flag. The message is streamed to explain
    // an unexpected result.
    EXPECT_EQ(!error, c.ok) << error.Message();
    if (c.ok) {
      EXPECT_EQ(config.APIServer, c.apiserver);
      EXPECT_EQ(config.Branch, c.branch);
      EXPECT_EQ(config.IsEditor, c.isEditor);
    } else {
      EXPECT_FALSE(error.Message().empty());
      // Messages stay under 300 bytes even for the megabyte-long content, so the content is never
      // quoted whole.
      EXPECT_LT(error.Message().size(), 300u) << error.Message();
    }
  }
}

TEST(DecodeAppConfig, SyntaxErrorWinsOverTypeError) {
  app::appConfig config;
  // This content both breaks the syntax and gives isEditor a text, and the parse error must be the
  // one reported.
  base::Error error = app::DecodeAppConfig(R"({"isEditor":"yes", )", config);
  ASSERT_TRUE(error);
  EXPECT_NE(error.Message().find("parse error"), std::string::npos) << error.Message();
}

TEST(DecodeAppConfig, DeepNestingIsNoCrash) {
  // The nesting is balanced and sits in an unknown member, so the decode must succeed without
  // running out of stack.
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  app::appConfig config;
  EXPECT_FALSE(app::DecodeAppConfig(deep, config));
}

}  // namespace

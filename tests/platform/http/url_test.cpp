#include "platform/url.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestURL, JoinedTextIsKeptEncodedOnlyWhereTheWireNeedsIt) {
  struct Case {
    std::string text;
    std::string canonical;  // empty: refused
    std::string request;
    std::string error;  // the start of the refusal's text
  } cases[] = {
      {"http://h/a/b.pak", "http://h/a/b.pak", "http://h/a/b.pak", ""},
      {"HTTP://h:80/x", "http://h:80/x", "http://h:80/x", ""},
      {"https://h/a b/c d", "https://h/a%20b/c%20d", "https://h/a%20b/c%20d", ""},
      {"http://h/\xC3\xBC?q=\xC3\xBC", "http://h/%C3%BC?q=%C3%BC", "http://h/%C3%BC?q=%C3%BC", ""},
      {"http://h/a%2Fb%20c", "http://h/a%2Fb%20c", "http://h/a%2Fb%20c", ""},
      {"http://h/a#frag ment", "http://h/a#frag%20ment", "http://h/a", ""},
      {"http://h/a?x=1#f#g", "http://h/a?x=1#f#g", "http://h/a?x=1", ""},
      {"http://h//v1/../x/./y", "http://h//v1/../x/./y", "http://h//v1/../x/./y", ""},
      {"http://h", "http://h", "http://h", ""},
      {"http://h/a%zz", "", "", "parse \"http://h/a%zz\": invalid URL escape \"%zz\""},
      {"http://h/a%4", "", "", "parse \"http://h/a%4\": invalid URL escape \"%4\""},
      {"http://h/a%", "", "", "parse \"http://h/a%\": invalid URL escape \"%\""},
      {"http://h/a?b=%g1", "", "", "parse"},
      {"http://h/a\tb", "", "", "parse \"http://h/a\\x09b\": invalid control character in URL"},
      {"http://h/a\rb", "", "", "parse"},
      {std::string("http://h/a\0b", 12), "", "", "parse"},
      {"http://h/a\x7f", "", "", "parse"},
      {"ftp://h/a", "", "", "unsupported protocol scheme \"ftp\""},
      {"h/a", "", "", "unsupported protocol scheme \"\""},
      {"", "", "", "unsupported protocol scheme \"\""},
      {"http:///a", "", "", "parse \"http:///a\": no host in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::RequestURL url;
    base::Error error = platform::ParseRequestURL(c.text, url);
    if (c.canonical.empty()) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error.Message().starts_with(c.error)) << error.Message();
      EXPECT_EQ(error.Message().find_first_of(std::string("\t\r\n\0\x7f", 5)), std::string::npos);
    } else {
      ASSERT_FALSE(error) << error.Message();
      EXPECT_EQ(url.canonical, c.canonical);
      EXPECT_EQ(url.request, c.request);
    }
  }
}

}  // namespace

/*
 * Tests `ParseRequestURL`, which fills `canonical` with the whole URL, percent-encoded where
 * needed, and `request` with the same text minus the fragment, or returns an error whose text
 * begins with "parse" or "unsupported protocol scheme".
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace {

// Accepted cases show the following: the scheme is lower-cased, spaces and non-ASCII bytes are
// percent-encoded, existing escapes and dot segments are kept, and a second '#' becomes %23 in the
// fragment, which is then dropped from `request`. Bad escapes, control bytes, schemes other than
// http and https, and a missing host are refused.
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
      {"http://h/a?x=1#f#g", "http://h/a?x=1#f%23g", "http://h/a?x=1", ""},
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
      // Error messages may not carry control bytes raw; the tab case expects it written as \x09.
      EXPECT_EQ(error.Message().find_first_of(std::string("\t\r\n\0\x7f", 5)), std::string::npos);
    } else {
      ASSERT_FALSE(error) << error.Message();
      EXPECT_EQ(url.canonical, c.canonical);
      EXPECT_EQ(url.request, c.request);
    }
  }
}

// Every byte that may not stand raw after the host is encoded, in the path,
// the query and the fragment alike; what may stand raw, and escapes already
// there, go as they are.
TEST(RequestURL, BytesAStrictServerRefusesAreEncoded) {
  struct Case {
    std::string text;
    std::string canonical;
  } cases[] = {
      {"http://h/a^b|c`d<e>.pak", "http://h/a%5Eb%7Cc%60d%3Ce%3E.pak"},
      {"http://h/\"q\"\\{x}", "http://h/%22q%22%5C%7Bx%7D"},
      {"http://h/[v]/a", "http://h/%5Bv%5D/a"},
      {"http://h/a?k={1}|\"2\"&b=[^]", "http://h/a?k=%7B1%7D%7C%222%22&b=%5B%5E%5D"},
      {"http://h/a#{f}|^", "http://h/a#%7Bf%7D%7C%5E"},
      {"http://h/a?b?c#d?e/f", "http://h/a?b?c#d?e/f"},
      {"http://h/p?x#y#z", "http://h/p?x#y%23z"},
      {"http://h/-._~!$&'()*+,;=:@/%41?-._~!$&'()*+,;=:@/%7c", "http://h/-._~!$&'()*+,;=:@/%41?-._~!$&'()*+,;=:@/%7c"},
      {"http://h/AZaz09", "http://h/AZaz09"},
      {"http://h/%7B{", "http://h/%7B%7B"},
      {"http://h/a b?c d", "http://h/a%20b?c%20d"},
  };
  // Only the raw bytes a strict server refuses are encoded, in the path, the query and the
  // fragment; '?' and '/' after the query and an existing "%41" stay as they are.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::RequestURL url;
    base::Error error = platform::ParseRequestURL(c.text, url);
    ASSERT_FALSE(error) << error.Message();
    EXPECT_EQ(url.canonical, c.canonical);
    EXPECT_EQ(url.request, c.canonical.substr(0, c.canonical.find('#')));
  }
}

}  // namespace

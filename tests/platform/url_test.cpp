#include "kalvora/platform/URL.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

namespace kalvora::platform {
namespace {

TEST(URLTest, ParsesAbsoluteURLsIntoTheirParts) {
  struct Case {
    std::string_view text;
    std::string absolute;
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string encodedPath;
    std::optional<std::string> encodedQuery;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"http://h", "http://h/", "http", "h", std::nullopt, "/", std::nullopt, std::nullopt},
      // Scheme lower-cased; host, path case and percent escapes kept as written.
      {"HTTP://Ex.COM:8080/A%2fB?x=%41&y#Frag", "http://Ex.COM:8080/A%2fB?x=%41&y#Frag", "http",
       "Ex.COM", 8080, "/A%2fB", "x=%41&y", "Frag"},
      // An explicit default port is still reported.
      {"https://h:443/p", "https://h:443/p", "https", "h", 443, "/p", std::nullopt, std::nullopt},
      {"http://[::1]:8080/p", "http://[::1]:8080/p", "http", "[::1]", 8080, "/p", std::nullopt,
       std::nullopt},
      // The player URLs of the library carry a scheme of their own.
      {"klplayer0f3a-9b2c://h/master.m3u8?s=1", "klplayer0f3a-9b2c://h/master.m3u8?s=1",
       "klplayer0f3a-9b2c", "h", std::nullopt, "/master.m3u8", "s=1", std::nullopt},
      {"http://h/a/./b/../c", "http://h/a/c", "http", "h", std::nullopt, "/a/c", std::nullopt,
       std::nullopt},
      // An empty query or fragment is dropped from the text form, and so from the parts.
      {"http://h/p?#", "http://h/p", "http", "h", std::nullopt, "/p", std::nullopt, std::nullopt},
      {"http://h/[CACHEBUSTING]/{x}", "http://h/[CACHEBUSTING]/{x}", "http", "h", std::nullopt,
       "/[CACHEBUSTING]/{x}", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::fromString(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), c.absolute);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->percentEncodedPath(), c.encodedPath);
    EXPECT_EQ(url->percentEncodedQuery(), c.encodedQuery);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(URLTest, RejectsEmptyRelativeAndMalformedText) {
  const std::string_view rejected[] = {
      "",
      "/relative/path",
      "relative",
      "//host/path",  // no scheme
      "http:/h/p",    // no authority
      "http:h",
      "mailto:a@b",
      "http://",
      "http://h/a b",
      "http://h/a\tb",
      std::string_view("http://h/a\0b", 12),
      "http://h/\x01",
      "http://h/\xC3\xA9",  // non-ASCII must arrive percent-encoded
      // Host escapes are decoded by the parser; bytes outside ASCII would leave the text form
      // unreadable as a URL.
      "http://%FF/",
      "http://%%9F/p",
      "http://h:99999/",
      "http://h:port/",
      "http://h<>/",
      " http://h/",
  };
  for (const std::string_view text : rejected) {
    EXPECT_FALSE(URL::fromString(text).has_value()) << testing::PrintToString(std::string(text));
  }
}

TEST(URLTest, HostNamesInOtherScriptsTakeTheirPunycodeForm) {
  // libcurl converts from the locale's character set; each test case runs in its own process.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale";
  struct Case {
    std::string_view text;
    std::optional<std::string> absolute;
  };
  const Case cases[] = {
      {"http://b\xC3\xBC"
       "cher.example:8080/p?q=1",
       "http://xn--bcher-kva.example:8080/p?q=1"},
      {"https://ann@\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
       "https://ann@xn--r8jz45g.xn--zckzah/"},
      {"http://bad\xFF.example/", std::nullopt},      // not UTF-8
      {"http://h\xC3\xA9 x.example/", std::nullopt},  // a space is no host character
      {"http://b\xC3\xBC"
       "cher.example/\xC3\xA9",
       std::nullopt},  // the path must be escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto url = URL::fromString(c.text);
    EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.absolute);
  }
  EXPECT_EQ(URL::fromString("http://b\xC3\xBC"
                            "cher.example/")
                ->host(),
            "xn--bcher-kva.example");
}

TEST(URLTest, UserAndDecodedPathAndQuery) {
  const auto url = URL::fromString("http://ann@h/a%2Fb%20%E2%82%AC%C3%zz%?q=%41%20b&r=%ED%A0%80");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->user(), "ann");
  // Escapes that form characters decode; the rest stay as written.
  EXPECT_EQ(url->path(), "/a/b \xE2\x82\xAC%C3%zz%");
  EXPECT_EQ(url->query(), "q=A b&r=%ED%A0%80");
  EXPECT_EQ(URL::fromString("http://h/p")->query(), std::nullopt);
  EXPECT_TRUE(URL::fromString("https://h/")->isHTTP());
  EXPECT_FALSE(URL::fromString("ftp://h/")->isHTTP());
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  const auto base = URL::fromString("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string_view reference;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},  // never above the root
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},  // dots in a query or fragment are not segments
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"https://other:8443/x/../y?z", "https://other:8443/y?z"},
      {"klplayer0f3a://h/p", "klplayer0f3a://h/p"},
      // Not URLs here: no authority, or characters that must be escaped.
      {"g:h", std::nullopt},
      {"a b", std::nullopt},
      {"x\ny", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto resolved = URL::resolve(c.reference, *base);
    EXPECT_EQ(resolved ? std::optional(resolved->absoluteString()) : std::nullopt, c.expected)
        << testing::PrintToString(std::string(c.reference));
  }
}

TEST(URLTest, ResolvingKeepsTheBaseAuthority) {
  const auto base = URL::fromString("http://u@h:81/dir/file?x");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(URL::resolve("../up", *base)->absoluteString(), "http://u@h:81/up");
  const auto bare = URL::fromString("http://h");
  EXPECT_EQ(URL::resolve("g", *bare)->absoluteString(), "http://h/g");
}

}  // namespace
}  // namespace kalvora::platform

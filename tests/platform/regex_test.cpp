/*
 * Tries the PCRE2-based regex wrapper on element and attribute patterns, Unicode and broken UTF-8,
 * empty matches, runaway patterns, bad patterns and use by several threads. compileOrFail yields
 * the compiled pattern or reports why there is none; wholeMatches and spans then run allMatches
 * and flatten the result into texts or positions that a table of cases can list. A match holds
 * byte ranges and no text, so it has to be read against the subject it came from. Captured groups
 * count from 0, apart from the range of the whole match.
 */
#include "platform/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kalvora::platform {
namespace {

// The pattern that cuts raw elements out of an ad document.
std::string elementPattern(const std::string& name) {
  // The name goes in unescaped, so it has to be free of regex syntax. The class after it accepts
  // attributes but also the rest of a longer name, so Ad opens at AdSystem as well. The lazy body
  // ends at the first closing tag with exactly this name, which means nested elements of the same
  // name are not paired up.
  return "<" + name + "[^>]*>[\\s]*([\\s\\S]*?)[\\s]*<\\/" + name + ">";
}

// The pattern that reads an HLS attribute list.
constexpr std::string_view kAttributePattern =
    "(?:,?)([A-Z0-9-]+?)[=](\\\".*?\\\"|[^\\\",]+)(?=,|\\s*$)";

// Uses EXPECT because the ASSERT macros only work in functions that return void. The test goes on
// after a failed compile and gets null, so callers assert on the pointer before they use it.
RegexPtr compileOrFail(std::string_view pattern, std::uint32_t options = Regex::kNone) {
  ErrorPtr error;
  RegexPtr regex = Regex::compile(pattern, options, &error);
  EXPECT_NE(regex, nullptr) << (error ? error->localizedDescription() : "");
  return regex;
}

// Copies the matched texts, so the result stays usable without the subject.
std::vector<std::string> wholeMatches(const Regex& regex, std::string_view subject) {
  std::vector<std::string> texts;
  for (const RegexMatch& match : regex.allMatches(subject)) {
    texts.emplace_back(match.range.in(subject));
  }
  return texts;
}

// Gives location and length in bytes, which makes empty matches visible and lets a test tell where
// they lie.
std::vector<std::pair<std::size_t, std::size_t>> spans(const Regex& regex,
                                                       std::string_view subject) {
  std::vector<std::pair<std::size_t, std::size_t>> result;
  for (const RegexMatch& match : regex.allMatches(subject)) {
    result.emplace_back(match.range.location, match.range.length);
  }
  return result;
}

TEST(RegexTest, ElementPatternCutsWholeElementsCaselessAndByNamePrefix) {
  const std::string document =
      "<VAST><Ad id=\"1\"><AdSystem>s</AdSystem>\n</Ad>\n"
      "<ad id=\"2\">\n  <InLine/>\n</AD>"
      "<Creative><NonLinearAds><NonLinear id=\"n\">x</NonLinear></NonLinearAds></Creative></VAST>";
  struct Case {
    std::string name;
    std::vector<std::string> expected;
  };
  // For Ad, the first match runs past the closing AdSystem tag, because the pattern wants the
  // bracket right after the name. The second is found in spite of its mixed case. For NonLinear,
  // the match already opens at NonLinearAds and ends at the first closing NonLinear tag.
  const std::vector<Case> cases = {
      {"Ad", {"<Ad id=\"1\"><AdSystem>s</AdSystem>\n</Ad>", "<ad id=\"2\">\n  <InLine/>\n</AD>"}},
      {"NonLinear", {"<NonLinearAds><NonLinear id=\"n\">x</NonLinear>"}},
      {"Extensions", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegexPtr regex = compileOrFail(elementPattern(c.name), Regex::kCaseInsensitive);
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(wholeMatches(*regex, document), c.expected);
  }

  // The body group excludes the white space around it.
  RegexPtr ad = compileOrFail(elementPattern("Ad"), Regex::kCaseInsensitive);
  // Uses at so that a missing second match throws instead of reading past the end. The body of
  // that element is a tag between line breaks and spaces, which the parts of the pattern around
  // the group take up.
  auto second = ad->allMatches(document).at(1);
  ASSERT_TRUE(second.groups.at(0).has_value());
  EXPECT_EQ(second.groups[0]->in(document), "<InLine/>");
}

TEST(RegexTest, ElementPatternSpansDocumentsOfSeveralMegabytes) {
  std::string body;
  while (body.size() < 3'000'000) body += "<Ad id=\"x\">\n  <InLine> text </InLine>\n</Ad>\n";
  // The only closing VAST tag stands at the very end, so the lazy group has to grow across more
  // than three million bytes. Match limits that are too tight would turn this into no match.
  const std::string document = "<VAST version=\"3.0\">" + body + "</VAST>";
  RegexPtr regex = compileOrFail(elementPattern("VAST"), Regex::kCaseInsensitive);
  ASSERT_NE(regex, nullptr);
  const auto matches = regex->allMatches(document);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].range.length, document.size());
}

TEST(RegexTest, AttributePatternReadsNamesAndValues) {
  struct Case {
    std::string list;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // The quoted alternative comes first in the pattern, so the comma inside a,b belongs to the
  // value, and the quotes stay part of it. An unquoted value runs to the next comma or quote,
  // which is why NO keeps its two trailing spaces.
  const std::vector<Case> cases = {
      {"TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",URI=\"audio/en.m3u8\"",
       {{"TYPE", "AUDIO"},
        {"GROUP-ID", "\"aac\""},
        {"NAME", "\"English\""},
        {"URI", "\"audio/en.m3u8\""}}},
      {"type=subtitles,name=\"a,b\",default=NO  ",
       {{"type", "subtitles"}, {"name", "\"a,b\""}, {"default", "NO  "}}},
      {"", {}},
  };
  RegexPtr regex = compileOrFail(kAttributePattern, Regex::kCaseInsensitive);
  ASSERT_NE(regex, nullptr);
  // The optional comma at the front sits in a non-capturing group, leaving the name and the value.
  EXPECT_EQ(regex->captureCount(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::pair<std::string, std::string>> found;
    for (const RegexMatch& match : regex->allMatches(c.list)) {
      // The whole match counts as a range too, so two groups make three.
      ASSERT_EQ(match.numberOfRanges(), 3u);
      ASSERT_TRUE(match.groups[0] && match.groups[1]);
      found.emplace_back(match.groups[0]->in(c.list), match.groups[1]->in(c.list));
    }
    EXPECT_EQ(found, c.expected);
  }
}

TEST(RegexTest, OptionsAndUnicodeClasses) {
  struct Case {
    std::string pattern;
    std::uint32_t options;
    std::string subject;
    bool matches;
  };
  // The cases anchored at both ends around a single class or dot hold only if a character of
  // several bytes is taken as one; the last character tested that way has four. Without anchors a
  // match may start anywhere: the a followed by b in the second to last but one subject is its
  // fourth byte.
  const std::vector<Case> cases = {
      {"^abc$", Regex::kNone, "ABC", false},
      {"^abc$", Regex::kCaseInsensitive, "ABC", true},
      {"^\xC3\xA9t\xC3\xA9$", Regex::kCaseInsensitive, "\xC3\x89T\xC3\x89", true},  // é/É
      {"^\\s$", Regex::kNone, "\xC2\xA0", true},      // no-break space
      {"^\\s$", Regex::kNone, "\xE2\x80\x83", true},  // em space
      {"^\\S$", Regex::kNone, "\xE2\x82\xAC", true},  // one character, not three bytes
      {"^.$", Regex::kNone, "\xF0\x9F\x98\x80", true},
      {"a(?=b)", Regex::kNone, "ac ab", true},
      {"a(?=b)", Regex::kNone, "ac ad", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    RegexPtr regex = compileOrFail(c.pattern, c.options);
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(regex->matches(c.subject), c.matches);
  }
}

TEST(RegexTest, GroupsThatTookNoPartAreAbsent) {
  RegexPtr regex = compileOrFail("(a)|(b)(c)?");
  ASSERT_NE(regex, nullptr);
  // The first alternative fails throughout, and the second matches the b at offset 2. Its optional
  // c is missing. PCRE2 reports groups only up to the last one that took part, here the second, so
  // the third entry has to be filled in as absent.
  auto match = regex->firstMatch("xxb");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->range.location, 2u);
  EXPECT_EQ(match->range.length, 1u);
  ASSERT_EQ(match->groups.size(), 3u);
  EXPECT_FALSE(match->groups[0]);
  ASSERT_TRUE(match->groups[1]);
  EXPECT_EQ(match->groups[1]->location, 2u);
  EXPECT_FALSE(match->groups[2]);

  // A pattern with more groups than any used before on this thread.
  RegexPtr many = compileOrFail("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)");
  ASSERT_NE(many, nullptr);
  // Twelve groups and the whole match need 13 ranges, so match storage sized for a smaller pattern
  // would not do.
  auto all = many->firstMatch("-abcdefghijkl");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->groups.size(), 12u);
  EXPECT_EQ(all->groups[11]->in("-abcdefghijkl"), "l");
}

TEST(RegexTest, AllMatchesAdvancesPastEmptyMatches) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::pair<std::size_t, std::size_t>> expected;  // location, length
  };
  // In baaa, the search finds nothing to take at 0, moves on one character, takes three letters
  // from 1 and ends with an empty match at 4. In the second case é covers bytes 1 and 2, so the
  // next position after 1 is 3. Without the forced step, an empty match would be found at the same
  // place forever.
  const std::vector<Case> cases = {
      {"a*", "baaa", {{0, 0}, {1, 3}, {4, 0}}},
      {"x*", "a\xC3\xA9", {{0, 0}, {1, 0}, {3, 0}}},  // steps over é as one character
      {"x*", "\xff\xfe", {{0, 0}, {1, 0}, {2, 0}}},   // and over invalid bytes one by one
      {"", "", {{0, 0}}},
      {"\\b", "ab cd", {{0, 0}, {2, 0}, {3, 0}, {5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    RegexPtr regex = compileOrFail(c.pattern);
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(spans(*regex, c.subject), c.expected);
  }
}

TEST(RegexTest, InvalidUTF8SubjectsAreMatchedAroundTheBadBytes) {
  RegexPtr word = compileOrFail("\\S+");
  ASSERT_NE(word, nullptr);
  // A bad byte belongs to no match and splits the text around it, so ab and cd come out apart. The
  // lone lead byte before the bracket is skipped by itself, and the bracket after it is kept.
  EXPECT_EQ(wholeMatches(*word,
                         "ab\xff"
                         "cd \xC3(ef"),
            (std::vector<std::string>{"ab", "cd", "(ef"}));

  RegexPtr element = compileOrFail(elementPattern("Ad"), Regex::kCaseInsensitive);
  ASSERT_NE(element, nullptr);
  // No match may reach across the bad byte, so the first element is lost, but the search goes on
  // behind it and finds the second.
  const std::string document = "<Ad>\xfe</Ad><Ad>ok</Ad>";
  EXPECT_EQ(wholeMatches(*element, document), (std::vector<std::string>{"<Ad>ok</Ad>"}));
}

TEST(RegexTest, RunawayBacktrackingEndsAsNoMatch) {
  // A run of 5000 letters can be divided among the nested repeats of the first pattern in 2^4999
  // ways, and each fails at the final b. The matcher has to give up at a limit, which callers see
  // as no match.
  const std::string runs = std::string(5000, 'a') + "b";
  for (const std::string pattern : {"(a+)+$", "(a|aa)+$", "^(\\s*a*)*$"}) {
    SCOPED_TRACE(pattern);
    RegexPtr regex = compileOrFail(pattern);
    ASSERT_NE(regex, nullptr);
    EXPECT_FALSE(regex->firstMatch(runs));
    EXPECT_TRUE(regex->allMatches(runs).empty());
  }

  // allMatches keeps what it found before the limit and stops there.
  RegexPtr regex = compileOrFail("b|(a+)+$");
  ASSERT_NE(regex, nullptr);
  // The first two searches take a b each. The third starts at the run of a's and hits the limit,
  // so the b at the very end is not reported.
  EXPECT_EQ(wholeMatches(*regex, "bb" + runs), (std::vector<std::string>{"b", "b"}));
}

TEST(RegexTest, BadPatternsGiveAnErrorWithPCRE2sMessage) {
  struct Case {
    std::string pattern;
    std::string offset;
  };
  // The offsets count bytes into the pattern: the unclosed group is noticed only at its end, after
  // 4 bytes, and the invalid byte behind the x is at 1.
  const std::vector<Case> cases = {
      {"(abc", "offset 4"},        {"[a-", "offset 3"},
      {"a{2,1}", "offset 5"},      {"x\xff", "offset 1"},  // a pattern must itself be valid UTF-8
      {"<Ad[^>]*>(", "offset 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ErrorPtr error;
    EXPECT_EQ(Regex::compile(c.pattern, Regex::kCaseInsensitive, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kRegexErrorDomain);
    EXPECT_NE(error->code(), 0);
    const std::string description = error->localizedDescription();
    EXPECT_NE(description.find(c.offset), std::string::npos) << description;
    // The description has to be clearly longer than the offset alone, so that some message text is
    // known to come with it.
    EXPECT_GT(description.size(), c.offset.size() + 4) << description;
  }
  // The error pointer may be null; the null result is then the only sign of failure.
  EXPECT_EQ(Regex::compile("(", Regex::kNone, nullptr), nullptr);
}

TEST(RegexTest, OneCompiledRegexServesManyThreads) {
  std::string document;
  for (int i = 0; i < 200; ++i) {
    document += "<Ad id=\"" + std::to_string(i) + "\">\n <Linear>x</Linear>\n</Ad>\n";
  }
  RegexPtr regex = compileOrFail(elementPattern("Ad"), Regex::kCaseInsensitive);
  RegexPtr attributes = compileOrFail(kAttributePattern, Regex::kCaseInsensitive);
  ASSERT_NE(regex, nullptr);
  ASSERT_NE(attributes, nullptr);
  // Worked out on one thread first, as the reference for the results of all threads.
  const auto expected = wholeMatches(*regex, document);
  ASSERT_EQ(expected.size(), 200u);
  const std::string list = "TYPE=AUDIO,URI=\"a.m3u8\"";

  // Each thread writes only to its own element, so the counts need no lock and are read after the
  // joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        if (wholeMatches(*regex, document) != expected) ++failures[t];
        // The list holds two attributes, TYPE and URI. Running a second pattern in turn with the
        // first also checks that the two do not disturb each other on one thread.
        if (attributes->allMatches(list).size() != 2) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace
}  // namespace kalvora::platform

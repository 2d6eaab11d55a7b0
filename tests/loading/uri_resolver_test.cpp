/*
 * Compares KLURIResolver with URL::resolve, which serves as the yardstick: for each pair of base
 * and reference both must give the same text or both nothing. The references are a fixed list of
 * edge cases plus those read from the shared playlists, and one resolver per base is used for all
 * of them.
 */
#include "loading/KLURIResolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loading/KLPlaylistParser.h"
#include "support/SharedData.h"

namespace kalvora {
namespace {

using platform::URL;

std::optional<std::string> reference(std::string_view ref, const URL& base) {
  auto url = URL::resolve(ref, base);
  if (!url) return std::nullopt;
  return url->absoluteString();
}

// The references of the shared playlists: URI lines and quoted URI attributes.
std::vector<std::string> sharedReferences() {
  std::vector<std::string> refs;
  auto dir = ::kalvora::testing::sharedDir();
  // Without the shared directory the test still runs, on the fixed list alone.
  if (!dir) return refs;
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(*dir / "cases/real/hls")) {
    for (const auto& entry : std::filesystem::directory_iterator(*dir / "cases/real/hls")) {
      files.push_back(entry.path());
    }
  }
  files.push_back(*dir / "bench/hls-master-20.m3u8");
  for (const auto& file : files) {
    std::string text = ::kalvora::testing::readFile(file);
    std::size_t pos = 0;
    while (pos < text.size()) {
      // The last line may have no line break; find_first_of then gives npos, which min brings down
      // to the text's size. After a CRLF the LF yields an empty line, skipped below.
      std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
      std::string_view line = std::string_view(text).substr(pos, end - pos);
      pos = end + 1;
      if (line.empty()) continue;
      if (line.front() != '#') {
        refs.emplace_back(line);
      } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        for (const auto& [name, value] : KLPlaylistParser::readAttributes(line.substr(colon + 1))) {
          // The suffix match takes in longer names that end in URI. Values still carry their
          // quotes, so "a.m3u8" of 8 characters gives the 6 between them; a value under 2
          // characters has no pair to strip.
          if (name.ends_with("URI") && value.size() >= 2) {
            refs.emplace_back(value.substr(1, value.size() - 2));
          }
        }
      }
    }
  }
  return refs;
}

TEST(KLURIResolver, GivesExactlyWhatUrlResolutionGives) {
  std::vector<std::string> refs = {
      "video/720.m3u8",
      "720.m3u8?token=a&b=c",
      "a/b/c.m3u8",
      "dir/",
      "x.m3u8?",
      "./x.m3u8",
      "../x.m3u8",
      "a/./b",
      "a/../b",
      "a//b",
      ".",
      "..",
      ".hidden/x",
      "a..b/c",
      "/root.m3u8",
      "//other.example/x",
      "https://other.example/x",
      "mailto:x",
      "a:b/c",
      "?only=query",
      "#frag",
      "x#frag",
      "x%20y.m3u8",
      "x y",
      "x{$v}.m3u8",
      "ü.m3u8",
      "",
      "hls,v6/v6.m3u8",
      "a@b/c;d=e",
      "~user/(1)*+$!'.m3u8",
  };
  auto shared = sharedReferences();
  refs.insert(refs.end(), shared.begin(), shared.end());
  const char* bases[] = {
      "http://cdn.example.com/live/master.m3u8?token=1",
      "https://user@cdn.example.com:8443/a/b/",
      "http://127.0.0.1:9000/master.m3u8",
      "http://[::1]:8080/x/y.m3u8#f",
      "http://h",
  };
  std::size_t plain = 0;
  for (const char* baseText : bases) {
    const URL base = *URL::fromString(baseText);
    const KLURIResolver resolver(base);
    for (const auto& ref : refs) {
      EXPECT_EQ(resolver.resolve(ref), reference(ref, base)) << baseText << " + " << ref;
      plain += KLURIResolver::isPlainRelativePath(ref);
    }
  }
  // Makes sure that at least one input counts as a plain relative path, so the comparison above
  // has covered that kind as well.
  EXPECT_GT(plain, 0u);
}

}  // namespace
}  // namespace kalvora

// SimulatorTest: a running ad-service simulator per test and a cpp-httplib client for it, with
// helpers that read the service's tags out of a playlist. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>
#include <string>

#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora::simulator {

// The value of the first `#TAG:` line of a playlist, or empty.
inline std::string tagValue(const std::string& playlist, const std::string& tag) {
  const std::size_t at = playlist.find(tag + ":");
  if (at == std::string::npos) return {};
  const std::size_t start = at + tag.size() + 1;
  return playlist.substr(start, playlist.find('\n', start) - start);
}

// The session id inside an analytics or pause tag value.
inline std::string sessionOf(const std::string& tag) {
  std::smatch match;
  return std::regex_search(tag, match, std::regex(";jsessionid=([^\"?]+)")) ? match[1].str() : "";
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(simulator_.start()); }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", simulator_.port());
    client.set_url_encode(false);  // keep ";jsessionid=" as written
    client.set_decompress(false);
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  }

  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const {
    return client().Get(path, headers);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(simulator_.port()); }

  AdServiceSimulator simulator_;
};

}  // namespace kalvora::simulator

// Shared pieces of the poll operation tests: a delegate that records what the polls report, a
// listener of the poll monitor, a port nobody listens on and VAST documents of linear adverts.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/platform/RunLoop.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLSessionProviderDelegate.h"

namespace kalvora::testing {

// A port on which nothing listens: bound once by the system's choice, then released.
inline int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Records the poll reports; a load report is a test failure.
class PollRecordingDelegate : public KLSessionProviderDelegate {
 public:
  struct Report {
    bool success = false;
    std::optional<std::string> payload;
    std::int64_t retry = 0;
    platform::ErrorPtr error;
  };

  void requestingLiveSessionDidParseData() override { ADD_FAILURE(); }
  void requestingLiveSessionDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void requestingNonLinearSessionDidParseData() override { ADD_FAILURE(); }
  void requestingNonLinearSessionDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void pollingForVASTResponseDidParseData(std::optional<std::string> payload,
                                          std::int64_t retry) override {
    record({true, std::move(payload), retry, nullptr}, "vast");
  }
  void pollingForVASTResponseDidFailWithError(platform::ErrorPtr error) override {
    record({false, std::nullopt, 0, std::move(error)}, "vast");
  }
  void pollingForVMAPResponseDidParseData(std::optional<std::string>, std::int64_t) override {
    ADD_FAILURE();
  }
  void pollingForVMAPResponseDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void pollingLivePauseDidComplete(std::int64_t retry) override {
    record({true, std::nullopt, retry, nullptr}, "pause");
  }
  void pollingLivePauseDidFailWithError(platform::ErrorPtr error) override {
    record({false, std::nullopt, 0, std::move(error)}, "pause");
  }
  std::optional<std::vector<std::string>> vastUrlIgnoreList() override { return ignoreList; }
  std::int64_t requestTimeout() override { return 15; }

  std::optional<std::vector<std::string>> ignoreList;
  std::vector<Report> reports;
  std::vector<std::string> kinds;
  bool onMainThread = true;

 private:
  void record(Report report, const char* kind) {
    onMainThread = onMainThread && platform::RunLoop::onMainThread();
    reports.push_back(std::move(report));
    kinds.push_back(kind);
  }
};

// Collects the poll monitor's records while it lives.
class PollRecords {
 public:
  PollRecords() {
    KLPollMonitor::setListener([this](const KLPollRecord& record) { records.push_back(record); });
  }
  ~PollRecords() { KLPollMonitor::setListener({}); }
  PollRecords(const PollRecords&) = delete;
  PollRecords& operator=(const PollRecords&) = delete;

  std::vector<KLPollRecord> records;  // main thread only
};

struct LinearAd {
  std::string id;  // the Ad id: identifier "_KL_" klAdId
  int seconds;
};

// A VAST document of linear adverts, each with an impression and a start beacon.
inline std::string vastOf(const std::vector<LinearAd>& ads) {
  std::string text = "<VAST version=\"3.0\">";
  for (const LinearAd& ad : ads) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "00:%02d:%02d", ad.seconds / 60, ad.seconds % 60);
    text += "<Ad id=\"" + ad.id + "\"><InLine><AdSystem>T</AdSystem><AdTitle>" + ad.id +
            "</AdTitle><Impression>http://127.0.0.1:9/i?" + ad.id +
            "</Impression><Creatives><Creative><Linear><Duration>" + duration +
            "</Duration><TrackingEvents><Tracking event=\"start\">http://127.0.0.1:9/s?" + ad.id +
            "</Tracking></TrackingEvents></Linear></Creative></Creatives></InLine></Ad>";
  }
  return text + "</VAST>";
}

}  // namespace kalvora::testing

// A session-provider delegate that records the reports of non-linear loads and VMAP polls, for
// the load and poll tests. Any other report is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/platform/RunLoop.h"
#include "loading/KLSessionProviderDelegate.h"

namespace kalvora::testing {

// Counts the reports and keeps the outcome of the latest one: error is null after a success and
// set after a failure. Tests wait on the count and then read the other fields.
class VMAPRecordingDelegate : public KLSessionProviderDelegate {
 public:
  void requestingLiveSessionDidParseData() override { ADD_FAILURE(); }
  void requestingLiveSessionDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void requestingNonLinearSessionDidParseData() override { record(nullptr); }
  void requestingNonLinearSessionDidFailWithError(platform::ErrorPtr error) override {
    // A failure reported with a null error is stored as an error "null" with code 0, so it cannot
    // pass for a success.
    record(error ? error : platform::makeError("null", 0));
  }
  void pollingForVASTResponseDidParseData(std::optional<std::string>, std::int64_t) override {
    ADD_FAILURE();
  }
  void pollingForVASTResponseDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void pollingForVMAPResponseDidParseData(std::optional<std::string> text,
                                          std::int64_t delay) override {
    // Stored before record() raises the count, so that a test waiting on the count finds both set.
    // A failure does not touch them.
    payload = std::move(text);
    retry = delay;
    record(nullptr);
  }
  void pollingForVMAPResponseDidFailWithError(platform::ErrorPtr error) override {
    record(error ? error : platform::makeError("null", 0));
  }
  void pollingLivePauseDidComplete(std::int64_t) override { ADD_FAILURE(); }
  void pollingLivePauseDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  std::optional<std::vector<std::string>> vastUrlIgnoreList() override { return std::nullopt; }
  std::int64_t requestTimeout() override { return 15; }

  int reports = 0;
  bool onMainThread = true;
  platform::ErrorPtr error;
  std::optional<std::string> payload;
  std::optional<std::int64_t> retry;

 private:
  void record(platform::ErrorPtr e) {
    ++reports;
    // Stays false once a report has come on another thread, whatever follows.
    onMainThread = onMainThread && platform::RunLoop::onMainThread();
    error = std::move(e);
  }
};

}  // namespace kalvora::testing

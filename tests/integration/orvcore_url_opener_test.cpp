#include "orvcore/OrvURLOpener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/platform/Log.h"

namespace orvcore {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class OrvURLOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kalvora::platform::Log::setSink([this](std::string_view line) { log_.emplace_back(line); });
    OrvURLOpener::shared().setHandler([this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    kalvora::platform::Log::setSink(nullptr);
    OrvURLOpener::shared().setHandler(nullptr);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A fresh folder whose name holds nothing a shell would read specially.
  const fs::path& folder() {
    if (dir_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "orvcore-opener-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    return dir_;
  }

  std::vector<std::string> log_;
  std::vector<std::string> opened_;
  fs::path dir_;
};

// Child processes are not timers: polling them against a bounded deadline is the only way.
template <typename Predicate>
bool waitFor(Predicate ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(OrvURLOpenerTest, RefusesWhatIsNotAPlainWebAddressAndLogsIt) {
  const std::string tooLong = "https://example.com/" + std::string(9000, 'a');
  const std::vector<std::string> refused = {
      "",
      "/relative/path",
      "example.com/page",
      "//example.com/page",
      "javascript:alert(document.cookie)",
      "javascript://example.com/%0Aalert(1)",
      "file:///etc/passwd",
      "ftp://example.com/file",
      "http://",
      "https:///no-host",
      "http://user@/no-host",
      "http://[::1/unclosed",
      "http://example.com:80x/",
      "http://exa mple.com/",
      "https://example.com/a b",
      "https://example.com/\nInjected: line",
      "https://example.com/\r",
      "https://example.com/\ttab",
      std::string("https://example.com/\0nul", 24),
      "https://example.com/\x7f",
      "https://example.com/\xc2\x85next-line",
      tooLong,
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(::testing::PrintToString(url));
    log_.clear();
    EXPECT_FALSE(OrvURLOpener::isOpenableURL(url));
    EXPECT_FALSE(OrvURLOpener::shared().openURL(url));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("[OrvCore] ERROR "), std::string::npos) << log_[0];
    EXPECT_NE(log_[0].find("Refused to open URL: "), std::string::npos) << log_[0];
    // The log line stays one line whatever the URL holds.
    EXPECT_EQ(log_[0].find_first_of("\r\n"), std::string::npos);
    EXPECT_LT(log_[0].size(), 400u);
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(OrvURLOpenerTest, AcceptsAbsoluteWebAddressesAndHandsThemToTheHandler) {
  const std::vector<std::string> accepted = {
      "https://example.com",
      "HTTP://Example.COM:8080/path?q=1#part",
      "https://user:secret@example.com/",
      "http://[::1]:8080/",
      "https://xn--bcher-kva.example/%E2%82%AC?a=b&c=d",
      "https://example.com/a;b$(id)'c'`id`|x\"y",
  };
  for (const auto& url : accepted) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(OrvURLOpener::isOpenableURL(url));
    EXPECT_TRUE(OrvURLOpener::shared().openURL(url));
  }
  EXPECT_EQ(opened_, accepted);
  EXPECT_TRUE(log_.empty());
}

// The program gets the URL as one argument, untouched by any shell, and the caller does not wait
// for it: the child blocks on a gate that the test opens only after openURL has returned.
TEST_F(OrvURLOpenerTest, ProgramReceivesTheURLAsOneArgumentWithoutBlockingTheCaller) {
  ASSERT_FALSE(folder().empty());
  const std::string dir = folder().string();
  const std::string gate = dir + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  OrvURLOpener::shared().setHandler(nullptr);
  OrvURLOpener::shared().setProgram({"/bin/sh", "-c",
                                     "read go < " + gate + "; printf %s \"$1\" > " + dir +
                                         "/out.tmp && mv " + dir + "/out.tmp " + dir + "/out",
                                     "sh"});
  const std::string url = "https://example.com/p;q=$(touch${IFS}" + dir +
                          "/pwned)&r='x'`touch${IFS}" + dir + "/pwned2`|\"z\"";

  ASSERT_TRUE(OrvURLOpener::shared().openURL(url));

  int writer = -1;
  ASSERT_TRUE(waitFor([&] {
    writer = open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    return writer >= 0;
  })) << "the program never opened its gate";
  ASSERT_EQ(write(writer, "go\n", 3), 3);
  close(writer);
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir + "/out"); }));

  std::ifstream in(dir + "/out");
  std::stringstream received;
  received << in.rdbuf();
  EXPECT_EQ(received.str(), url);
  EXPECT_FALSE(fs::exists(dir + "/pwned"));
  EXPECT_FALSE(fs::exists(dir + "/pwned2"));
}

TEST_F(OrvURLOpenerTest, AProgramThatCannotStartIsReportedAsFailure) {
  OrvURLOpener::shared().setHandler(nullptr);
  for (const auto& program :
       std::vector<std::vector<std::string>>{{"/nonexistent/orvcore-url-handler"}, {}}) {
    SCOPED_TRACE(program.empty() ? "no program" : program[0]);
    log_.clear();
    OrvURLOpener::shared().setProgram(program);
    EXPECT_EQ(OrvURLOpener::shared().program(), program);
    EXPECT_FALSE(OrvURLOpener::shared().openURL("https://example.com/"));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("[OrvCore] ERROR "), std::string::npos) << log_[0];
  }
}

}  // namespace
}  // namespace orvcore

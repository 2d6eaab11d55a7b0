/*
 * Checks how a session manager answers the policy questions of a player, with and without an
 * installed handler. A table pairs each question with the answer due when no handler is there, and
 * several tests run through that table. One handler records the playhead, break count and extra
 * values that reach it; another removes or replaces itself in the middle of its answer, to test
 * how long it lives. The fixture supplies an on-demand session of 3600 seconds with two breaks and
 * a playhead at 12.5, and the expected call texts are made of these numbers.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "kalvora/KPPolicyHandling.h"
#include "manager/playback_fixture.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {
namespace {

using testing::PlaybackTest;
using Texts = std::vector<std::string>;

// Stream output gives 12.5 and 3600 in their short form; std::to_string would write 12.500000, and
// the expected texts would no longer match.
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Records every call as "operation playhead breaks" (breaks: the count, or "none") and answers
// false, 3.5 seconds to skip, and the position plus one for a seek.
class RecordingHandler : public KPPolicyHandling {
 public:
  // Kept apart from calls, so that installing a handler leaves the list of questions empty.
  void setPlaybackMode(std::int64_t mode) override { modes.push_back(mode); }
  bool canStart(double p, const Timeline& t) override { return note("canStart", p, t); }
  bool canStop(double p, const Timeline& t) override { return note("canStop", p, t); }
  bool canPause(double p, const Timeline& t) override { return note("canPause", p, t); }
  bool canSeek(double p, const Timeline& t) override { return note("canSeek", p, t); }
  bool canRewind(double p, const Timeline& t) override { return note("canRewind", p, t); }
  // This question alone is handed a duration, so it is added to the recorded text.
  double canSkip(double p, const Timeline& t, double duration) override {
    note("canSkip", p, t, " duration " + number(duration));
    return 3.5;
  }
  double willSeekTo(double position, const Timeline& t) override {
    // The middle field holds the target of the seek here, where the other operations have the
    // playhead.
    note("willSeekTo", position, t);
    return position + 1;
  }
  bool canMute(double p, const Timeline& t) override { return note("canMute", p, t); }
  bool canGoFullScreen(double p, const Timeline& t) override {
    return note("canGoFullScreen", p, t);
  }
  bool canExitFullScreen(double p, const Timeline& t) override {
    return note("canExitFullScreen", p, t);
  }
  bool canExpandCreative(double p, const Timeline& t) override {
    return note("canExpandCreative", p, t);
  }
  bool canCollapseCreative(double p, const Timeline& t) override {
    return note("canCollapseCreative", p, t);
  }
  bool canClickThrough(const std::any& target, double p, const Timeline& t) override {
    // The pointer form of any_cast gives null for another type, so a target that arrives changed
    // shows up as "?" in the record instead of throwing.
    const auto* text = std::any_cast<std::string>(&target);
    return note("canClickThrough", p, t, " target " + (text ? *text : std::string("?")));
  }
  bool shouldPreloadInteractiveUnits() override { return preload; }
  bool shouldPreloadIFrameResourceElements() override { return preload; }
  bool shouldPreloadNonLinearGraphicalElements() override { return preload; }

  std::vector<std::int64_t> modes;
  Texts calls;
  // One switch for the three preload questions, which are not recorded in calls.
  bool preload = false;

 private:
  // An absent timeline is written as "none", which keeps it apart from a timeline with 0 breaks.
  // The answer is false because the permissive answer is true for the yes-or-no questions, so the
  // two cannot be mixed up.
  bool note(const char* name, double p, const Timeline& t, const std::string& extra = "") {
    calls.push_back(std::string(name) + " " + number(p) + " " +
                    (t ? std::to_string(t->size()) : std::string("none")) + extra);
    return false;
  }
};

// Answers are doubles so that one signature fits every question: true becomes 1 and false 0, while
// a skip or a seek gives its number.
struct Question {
  const char* name;
  std::function<double(KRPlayerPolicy&)> ask;
  double permissive;  // the answer without a handler
};

// The order matters: one test pairs this list by index with its expected calls and treats index 4,
// the skip, and index 6, the seek, in their own way. A new question needs an expected text at the
// same place.
std::vector<Question> questions() {
  // The last lambda captures this by value, because it runs after this function has returned.
  const std::any target = std::string("http://click.example/");
  return {
      {"canStart", [](KRPlayerPolicy& p) { return p.canStart(); }, 1},
      {"canStop", [](KRPlayerPolicy& p) { return p.canStop(); }, 1},
      {"canPause", [](KRPlayerPolicy& p) { return p.canPause(); }, 1},
      {"canRewind", [](KRPlayerPolicy& p) { return p.canRewind(); }, 1},
      {"canSkip", [](KRPlayerPolicy& p) { return p.canSkip(); }, 0},
      {"canSeek", [](KRPlayerPolicy& p) { return p.canSeek(); }, 1},
      {"willSeekTo", [](KRPlayerPolicy& p) { return p.willSeekTo(42.5); }, 42.5},
      {"canMute", [](KRPlayerPolicy& p) { return p.canMute(); }, 1},
      {"full screen", [](KRPlayerPolicy& p) { return p.canChangeFullScreenMode(true); }, 1},
      {"exit full screen", [](KRPlayerPolicy& p) { return p.canChangeFullScreenMode(false); }, 1},
      {"canExpandCreative", [](KRPlayerPolicy& p) { return p.canExpandCreative(); }, 1},
      {"canCollapseCreative", [](KRPlayerPolicy& p) { return p.canCollapseCreative(); }, 1},
      {"canClickThrough", [=](KRPlayerPolicy& p) { return p.canClickThrough(target); }, 1},
  };
}

class PlayerPolicyTest : public PlaybackTest {
 protected:
  void SetUp() override {
    // Has to come first, since the manager and the player used below are taken from the base
    // fixture.
    PlaybackTest::SetUp();
    manager_ = makeManager(kPlaybackModeVoD, false);
    auto session = std::static_pointer_cast<KLNonLinearSession>(manager_->session());
    session->setDuration(3600);
    auto adBreak = std::make_shared<KLAdBreak>();
    adBreak->setStart(600);
    adBreak->setEnd(630);
    // Two breaks, so the recorded count is 2; the second one keeps its default times and has no
    // adverts.
    session->setAdBreakArray({adBreak, std::make_shared<KLAdBreak>()});
    player_->time = 12.5;
  }

  std::shared_ptr<KLSessionManager> manager_;
  // Not installed here. Each test installs it when needed, so the answers without a handler can be
  // tested on the same fixture.
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
};

TEST_F(PlayerPolicyTest, WithoutAHandlerEveryQuestionIsAnsweredPermissively) {
  for (const auto& question : questions()) {
    SCOPED_TRACE(question.name);
    // The permissive skip answer is 0 seconds, while the yes-or-no questions expect 1 for true.
    EXPECT_EQ(question.ask(*manager_), question.permissive);
  }
  // Installing and removing a handler leaves the manager as it was.
  manager_->setPlayerPolicyDelegate(handler_);
  manager_->setPlayerPolicyDelegate(nullptr);
  EXPECT_EQ(manager_->policyHandler(), nullptr);
  EXPECT_TRUE(manager_->canPause());
  // Without a handler a seek target comes back untouched, even a negative one.
  EXPECT_EQ(manager_->willSeekTo(-7), -7);
  // Being installed and removed must not put any question to the handler.
  EXPECT_EQ(handler_->calls, Texts{});
}

TEST_F(PlayerPolicyTest, EachQuestionReachesItsOwnOperationWithThePlayheadAndTheBreaks) {
  manager_->setPlayerPolicyDelegate(handler_);
  const Texts expected = {
      "canStart 12.5 2",
      "canStop 12.5 2",
      "canPause 12.5 2",
      "canRewind 12.5 2",
      "canSkip 12.5 2 duration 3600",
      "canSeek 12.5 2",
      "willSeekTo 42.5 2",
      "canMute 12.5 2",
      "canGoFullScreen 12.5 2",
      "canExitFullScreen 12.5 2",
      "canExpandCreative 12.5 2",
      "canCollapseCreative 12.5 2",
      "canClickThrough 12.5 2 target http://click.example/",
  };
  // Held in the same order as expected, since both are read with one index.
  const auto all = questions();
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    handler_->calls.clear();
    // Taken anew for each question, because earlier ones have already read the playhead.
    const int reads = player_->reads;
    const double answer = all[i].ask(*manager_);
    EXPECT_EQ(handler_->calls, Texts{expected[i]});
    // The manager answers what the handler answers; a seek does not read the playhead.
    const double handlers = i == 4 ? 3.5 : i == 6 ? 43.5 : 0;
    // The handler says 3.5 to the skip and 42.5 + 1 = 43.5 to the seek; its other answers are
    // false and arrive as 0.
    EXPECT_EQ(answer, handlers);
    if (i == 6) {
      EXPECT_EQ(player_->reads, reads);
    }
  }
}

TEST_F(PlayerPolicyTest, CanSkipAloneRaisesAnUnknownPlayheadToZeroAndLiveStreamsHaveNoDuration) {
  manager_->setPlayerPolicyDelegate(handler_);
  // A negative position and one that is not a number are both treated as unknown by the skip
  // question.
  for (double bad : {-3.0, std::numeric_limits<double>::quiet_NaN()}) {
    player_->time = bad;
    handler_->calls.clear();
    manager_->canSkip();
    manager_->canMute();
    // With -3 the skip is asked at 0, but the mute question still gets -3. The text for the bad
    // value comes from number(), so the check does not depend on how a NaN is printed.
    EXPECT_EQ(handler_->calls,
              (Texts{"canSkip 0 2 duration 3600", "canMute " + number(bad) + " 2"}));
  }

  // A live session has no timeline of its own and passes no duration.
  auto live = makeManager(kPlaybackModeLive);
  live->setPlayerPolicyDelegate(handler_);
  // A valid position again, so that only the timeline and the duration are missing from the call
  // below.
  player_->time = 20;
  handler_->calls.clear();
  live->canSkip();
  EXPECT_EQ(handler_->calls, Texts{"canSkip 20 none duration 0"});
}

TEST_F(PlayerPolicyTest, InstallingAHandlerTellsItThePlaybackModeOnce) {
  for (std::int64_t mode :
       {kPlaybackModeVoD, kPlaybackModeLive, kPlaybackModeVLive, kPlaybackModeLivePause}) {
    SCOPED_TRACE(mode);
    auto handler = std::make_shared<RecordingHandler>();
    makeManager(mode, false)->setPlayerPolicyDelegate(handler);
    // Comparing the complete list checks the value and also that it was told a single time.
    EXPECT_EQ(handler->modes, std::vector<std::int64_t>{mode});
  }
}

// A handler that lets go of itself from inside an answer, and reads its own state afterwards:
// destroyed under the call, it would read freed memory (caught by the sanitizers) and its
// counter would not reach the test.
class SelfRemovingHandler : public RecordingHandler {
 public:
  // The counter belongs to the test, so it can still be read when the handler is gone.
  SelfRemovingHandler(KRSessionManager& manager, std::shared_ptr<KPPolicyHandling> successor,
                      int& answered)
      : manager_(manager), successor_(std::move(successor)), answered_(answered) {}
  bool canStart(double p, const Timeline& t) override { return leave(p, t); }
  bool canStop(double p, const Timeline& t) override { return leave(p, t); }
  bool canPause(double p, const Timeline& t) override { return leave(p, t); }
  bool canSeek(double p, const Timeline& t) override { return leave(p, t); }
  bool canRewind(double p, const Timeline& t) override { return leave(p, t); }
  double canSkip(double p, const Timeline& t, double) override { return leave(p, t); }
  double willSeekTo(double p, const Timeline& t) override { return leave(p, t); }
  bool canMute(double p, const Timeline& t) override { return leave(p, t); }
  bool canGoFullScreen(double p, const Timeline& t) override { return leave(p, t); }
  bool canExitFullScreen(double p, const Timeline& t) override { return leave(p, t); }
  bool canExpandCreative(double p, const Timeline& t) override { return leave(p, t); }
  bool canCollapseCreative(double p, const Timeline& t) override { return leave(p, t); }
  bool canClickThrough(const std::any&, double p, const Timeline& t) override {
    return leave(p, t);
  }
  // The other two preload questions are inherited and answer false, so the interactive unit is
  // what leads preloading to leave().
  bool shouldPreloadInteractiveUnits() override { return leave(0, std::nullopt); }

 private:
  // Replacing the delegate drops the manager's reference in mid-call. The members are still used
  // afterwards, so the caller must hold a reference of its own until the answer is returned.
  bool leave(double, const Timeline&) {
    manager_.setPlayerPolicyDelegate(successor_);
    ++answered_;
    return false;
  }
  // A plain reference, because the manager owns the installed handler and an owning pointer back
  // would close a cycle.
  KRSessionManager& manager_;
  std::shared_ptr<KPPolicyHandling> successor_;
  int& answered_;
};

TEST_F(PlayerPolicyTest, AHandlerThatRemovesOrReplacesItselfWhileAnsweringOutlivesTheAnswer) {
  // Gives preloadVAST something to ask about; without an interactive unit the handler would not be
  // reached and the count would stay 0.
  auto image = std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID");
  auto linear = std::make_shared<KLLinearCreative>();
  linear->setInteractiveUnit(image);
  auto advert = std::make_shared<KLAdvert>();
  advert->setLinearCreative(linear);
  manager_->session()->firstAdBreak()->addAdvert(advert);

  auto all = questions();
  all.push_back({"preloadVAST",
                 [](KRPlayerPolicy& p) {
                   // The table hands out the policy interface, which lacks preloadVAST. The cast
                   // down is valid because the object passed in below is the session manager.
                   static_cast<KRSessionManager&>(p).preloadVAST();
                   return 0.0;
                 },
                 0});
  // With null the handler removes itself; with handler_ it puts another one in its place.
  const std::shared_ptr<KPPolicyHandling> successors[] = {nullptr, handler_};
  for (const auto& successor : successors) {
    for (const auto& question : all) {
      SCOPED_TRACE(question.name);
      int answered = 0;
      auto handler = std::make_shared<SelfRemovingHandler>(*manager_, successor, answered);
      // Watches the handler without keeping it alive.
      std::weak_ptr<SelfRemovingHandler> watch = handler;
      // Moved, so that the manager holds the only lasting reference. A copy left in this scope
      // would keep the handler alive and the expiry check below would fail.
      manager_->setPlayerPolicyDelegate(std::move(handler));
      question.ask(*manager_);
      // Exactly one answer: the handler was reached, ran on past its own removal, and was not
      // asked again.
      EXPECT_EQ(answered, 1);
      EXPECT_TRUE(watch.expired()) << "let go of once the answer is given";
      EXPECT_EQ(manager_->policyHandler(), successor);
    }
  }
}

TEST_F(PlayerPolicyTest, PreloadingAsksTheHandler) {
  auto unit = std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID");
  unit->setSource(server_.url("/unit.js"));
  auto linear = std::make_shared<KLLinearCreative>();
  linear->setInteractiveUnit(unit);
  auto overlay = [&](const char* mime) {
    auto creative = std::make_shared<KLNonLinearCreative>();
    creative->setMimeType(std::string(mime));
    creative->setSource(platform::URL::fromString(server_.url("/overlay")));
    return creative;
  };
  // An image and an iframe, because the handler has a separate preload question for each kind.
  auto image = overlay("image/png");
  auto frame = overlay("doc/iframe");
  auto advert = std::make_shared<KLAdvert>();
  advert->setLinearCreative(linear);
  advert->setNonlinearCreatives({image, frame});
  manager_->session()->firstAdBreak()->addAdvert(advert);
  manager_->setPlayerPolicyDelegate(handler_);

  manager_->preloadVAST();
  // The handler is installed but answers false, so nothing may be loaded yet.
  EXPECT_FALSE(unit->resourceIsLoaded());
  EXPECT_FALSE(image->resourceIsLoaded());
  EXPECT_FALSE(frame->resourceIsLoaded());

  // Only the switch changes between the two calls, so the loads that follow come from the
  // handler's answer. They are checked straight after the call, which therefore has to finish
  // loading before it returns.
  handler_->preload = true;
  manager_->preloadVAST();
  EXPECT_TRUE(unit->resourceIsLoaded());
  EXPECT_TRUE(image->resourceIsLoaded());
  EXPECT_TRUE(frame->resourceIsLoaded()) << "iframes only when the handler asks for them";
}

}  // namespace
}  // namespace kalvora

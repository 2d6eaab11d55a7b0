#include "orvcore/OrvView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "orvcore/OrvButton.h"
#include "orvcore/OrvPlayerView.h"

namespace orvcore {
namespace {

OrvLayoutConstraint pin(const std::shared_ptr<OrvView>& item, OrvLayoutAttribute attribute,
                        const std::shared_ptr<OrvView>& to, double constant) {
  return {item, attribute, to, attribute, 1.0, constant};
}

TEST(OrvViewTest, AddingAViewMovesItFromItsEarlierSuperview) {
  auto first = std::make_shared<OrvPlayerView>();
  auto second = std::make_shared<OrvPlayerView>();
  auto button = std::make_shared<OrvButton>();
  first->addSubview(button);
  EXPECT_EQ(button->superview(), first);

  second->addSubview(button);
  EXPECT_EQ(button->superview(), second);
  EXPECT_TRUE(first->subviews().empty());
  ASSERT_EQ(second->subviews().size(), 1u);

  button->removeFromSuperview();
  EXPECT_EQ(button->superview(), nullptr);
  EXPECT_TRUE(second->subviews().empty());
  button->removeFromSuperview();  // without a superview: nothing happens
  EXPECT_EQ(button->superview(), nullptr);
}

TEST(OrvViewTest, AddingAgainBringsToFrontAndLoopsAreRefused) {
  auto root = std::make_shared<OrvView>();
  auto a = std::make_shared<OrvView>();
  auto b = std::make_shared<OrvView>();
  root->addSubview(a);
  root->addSubview(b);
  a->addConstraint(pin(a, OrvLayoutAttribute::top, root, 0));
  root->addSubview(a);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<OrvView>>{b, a}));
  EXPECT_EQ(a->constraints().size(), 1u);

  // A view under itself or under its own descendant would own itself.
  a->addSubview(a);
  a->addSubview(root);
  EXPECT_TRUE(a->subviews().empty());
  EXPECT_EQ(root->superview(), nullptr);
  root->addSubview(nullptr);
  EXPECT_EQ(root->subviews().size(), 2u);
}

TEST(OrvViewTest, RemovingAViewDropsTheConstraintsThatTieItToItsAncestors) {
  auto playerView = std::make_shared<OrvPlayerView>();
  auto other = std::make_shared<OrvView>();
  playerView->addSubview(other);
  playerView->addConstraint(pin(other, OrvLayoutAttribute::leading, playerView, 0));
  for (int shown = 1; shown <= 3; ++shown) {
    auto button = std::make_shared<OrvButton>();
    playerView->addSubview(button);
    playerView->addConstraint(pin(button, OrvLayoutAttribute::top, playerView, 52));
    playerView->addConstraint(pin(playerView, OrvLayoutAttribute::trailing, button, 10));
    EXPECT_EQ(playerView->constraints().size(), 3u);
    button->removeFromSuperview();
    ASSERT_EQ(playerView->constraints().size(), 1u);
    EXPECT_EQ(playerView->constraints()[0].firstItem.lock(), other);
  }
}

TEST(OrvViewTest, AViewLivesWhileItsSuperviewHoldsIt) {
  auto root = std::make_shared<OrvView>();
  std::weak_ptr<OrvView> child;
  {
    auto view = std::make_shared<OrvView>();
    child = view;
    root->addSubview(view);
  }
  ASSERT_FALSE(child.expired());
  child.lock()->removeFromSuperview();
  EXPECT_TRUE(child.expired());
}

TEST(OrvButtonTest, TitleSizesTheButton) {
  OrvButton button;
  EXPECT_EQ(button.type(), OrvButtonType::custom);
  button.setTitle("Learn More", OrvColor::white(), true);
  EXPECT_EQ(button.title(), "Learn More");
  EXPECT_EQ(button.titleColor(), OrvColor::white());
  EXPECT_TRUE(button.isUnderlined());
  button.frame.x = 7;
  button.sizeToFit();
  const OrvRect fitted = button.frame;
  EXPECT_GT(fitted.width, 0);
  EXPECT_GT(fitted.height, 0);
  EXPECT_EQ(fitted.x, 7);  // only the size changes

  button.setTitle("Learn More and more", OrvColor::white(), false);
  button.sizeToFit();
  EXPECT_GT(button.frame.width, fitted.width);
  EXPECT_EQ(button.frame.height, fitted.height);
  // Characters are counted, not bytes.
  button.setTitle(
      "L\xc3\xa9"
      "arn M\xc3\xb6re",
      OrvColor::white(), false);
  button.sizeToFit();
  EXPECT_EQ(button.frame.width, fitted.width);
}

TEST(OrvButtonTest, TapRunsTheAttachedActionOnly) {
  OrvButton button;
  int taps = 0;
  button.tap();  // nothing attached yet
  button.addTouchUpInsideAction([&] { ++taps; });
  EXPECT_TRUE(button.hasTouchUpInsideAction());
  button.tap();
  EXPECT_EQ(taps, 1);
  button.removeTouchUpInsideAction();
  EXPECT_FALSE(button.hasTouchUpInsideAction());
  button.tap();
  EXPECT_EQ(taps, 1);

  // An action that detaches itself, as hiding the More button from its own tap does.
  auto counter = std::make_shared<int>(0);
  button.addTouchUpInsideAction([&button, counter] {
    button.removeTouchUpInsideAction();
    ++*counter;
  });
  button.tap();
  button.tap();
  EXPECT_EQ(*counter, 1);
}

}  // namespace
}  // namespace orvcore

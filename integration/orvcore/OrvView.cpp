#include "orvcore/OrvView.h"

#include <algorithm>

namespace orvcore {

namespace {

// True when `view` is `root` or lies somewhere below it.
bool isWithin(const OrvView* view, const OrvView* root) {
  std::shared_ptr<OrvView> holder;
  while (view != nullptr) {
    if (view == root) return true;
    holder = view->superview();
    view = holder.get();
  }
  return false;
}

bool refersTo(const std::weak_ptr<OrvView>& item, const OrvView* root) {
  const auto view = item.lock();
  return view && isWithin(view.get(), root);
}

}  // namespace

OrvView::OrvView() : layer_(std::make_shared<OrvLayer>()) {}

void OrvView::addSubview(const std::shared_ptr<OrvView>& view) {
  // A view under itself, or above one of its own ancestors, would make a loop of owners that
  // never goes away.
  if (!view || isWithin(this, view.get())) return;
  if (view->superview().get() == this) {
    // Already ours: it only moves to the front, as a toolkit does, and keeps its constraints.
    std::erase(subviews_, view);
    subviews_.push_back(view);
    return;
  }
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = weak_from_this();
}

void OrvView::removeFromSuperview() {
  const auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  // The parent may hold the last reference to this view.
  const auto self = shared_from_this();
  std::erase(parent->subviews_, self);
  // Constraints that tie this view (or what it holds) to the views it leaves lose their meaning,
  // so they go with it; a view shown and hidden repeatedly does not pile them up.
  for (auto ancestor = parent; ancestor; ancestor = ancestor->superview()) {
    std::erase_if(ancestor->constraints_, [&](const OrvLayoutConstraint& c) {
      return refersTo(c.firstItem, this) || refersTo(c.secondItem, this);
    });
  }
}

}  // namespace orvcore

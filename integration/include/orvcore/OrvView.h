// OrvView: the player framework's user-interface model: a view with a frame, a layer, subviews
// and layout constraints. There is no screen here; the model is what a host's toolkit would
// render, and what tests read ("visible" means the view has a superview).
//
// Main thread only, like any user-interface toolkit.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvcore {

struct OrvRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct OrvPoint {
  double x = 0;
  double y = 0;
};

// A drawing layer; a video layer is one whose `kind` is "video".
class OrvLayer {
 public:
  explicit OrvLayer(std::string kind = "plain") : kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }
  OrvRect bounds;
  OrvPoint position;
  void addSublayer(std::shared_ptr<OrvLayer> layer) { sublayers_.push_back(std::move(layer)); }
  const std::vector<std::shared_ptr<OrvLayer>>& sublayers() const { return sublayers_; }

 private:
  std::string kind_;
  std::vector<std::shared_ptr<OrvLayer>> sublayers_;
};

class OrvView;

enum class OrvLayoutAttribute { top, bottom, leading, trailing, width, height };

// firstItem.firstAttribute == secondItem.secondAttribute * multiplier + constant
struct OrvLayoutConstraint {
  std::weak_ptr<OrvView> firstItem;
  OrvLayoutAttribute firstAttribute = OrvLayoutAttribute::top;
  std::weak_ptr<OrvView> secondItem;
  OrvLayoutAttribute secondAttribute = OrvLayoutAttribute::top;
  double multiplier = 1.0;
  double constant = 0;
};

class OrvView : public std::enable_shared_from_this<OrvView> {
 public:
  OrvView();
  virtual ~OrvView() = default;

  OrvRect frame;
  // The view's own coordinates: origin 0, the frame's size.
  OrvRect bounds() const { return {0, 0, frame.width, frame.height}; }
  const std::shared_ptr<OrvLayer>& layer() const { return layer_; }

  // Moves the view under this one (from any earlier superview); adding a subview again brings it
  // to the front. This view itself or one of its ancestors is refused (nothing happens).
  void addSubview(const std::shared_ptr<OrvView>& view);
  // Like a toolkit, also drops the constraints of the former ancestors that refer to this view
  // or to a view under it.
  void removeFromSuperview();
  std::shared_ptr<OrvView> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<OrvView>>& subviews() const { return subviews_; }

  void addConstraint(OrvLayoutConstraint constraint) {
    constraints_.push_back(std::move(constraint));
  }
  const std::vector<OrvLayoutConstraint>& constraints() const { return constraints_; }
  bool translatesAutoresizingMaskIntoConstraints = true;

 private:
  std::shared_ptr<OrvLayer> layer_;
  std::weak_ptr<OrvView> superview_;
  std::vector<std::shared_ptr<OrvView>> subviews_;
  std::vector<OrvLayoutConstraint> constraints_;
};

}  // namespace orvcore

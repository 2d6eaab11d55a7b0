// KLNonLinearCreative: an overlay shown over the content (KRNonLinearCreative), with a static,
// iframe or HTML resource, display properties and an inactive flag that the host controls.
//
// Threads: loadResource, resourceIsLoaded, byteData and creativeElement may be called from any
// thread, also while the fetch completes on the transfer thread. The other fields are set while
// the document is parsed and read afterwards on the main thread (inactive too: the host sets it
// there through the session manager), without locking.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRNonLinearCreative.h"
#include "model/KLCreative.h"
#include "model/KLResourceFetch.h"
#include "model/KLUIProperties.h"

namespace kalvora {

class KLNonLinearCreative : public KLCreative, public KRNonLinearCreative {
 public:
  KLNonLinearCreative() = default;
  KLNonLinearCreative(const KLNonLinearCreative&) = delete;
  KLNonLinearCreative& operator=(const KLNonLinearCreative&) = delete;

  // Starts the one fetch of the resource from source.
  void loadResource();
  // True as soon as loadResource has been called, before the bytes arrive.
  bool resourceIsLoaded() const { return fetch_.isStarted(); }
  bool preloadResource() const { return fetch_.isStarted(); }

  // A multi-line description for diagnostics, each line indented by `indent` spaces.
  std::string toString(int indent = 0) const;

  // The "id" of the NonLinear element itself; hosts see creativeId instead.
  const std::optional<std::string>& nonlinearCreativeId() const { return nonlinearCreativeId_; }
  void setNonlinearCreativeId(std::optional<std::string> value) {
    nonlinearCreativeId_ = std::move(value);
  }
  const std::optional<platform::URL>& source() const { return source_.get(); }
  void setSource(std::optional<platform::URL> value) { source_.set(std::move(value)); }
  // Null while there is no content.
  std::shared_ptr<const std::string> byteData() const { return fetch_.bytes(); }
  void setByteData(std::optional<std::string> value) { fetch_.setBytes(std::move(value)); }
  const std::optional<std::string>& mimeType() const { return mimeType_; }
  void setMimeType(std::optional<std::string> value) { mimeType_ = std::move(value); }
  const std::optional<std::string>& apiFramework() const { return apiFramework_; }
  void setApiFramework(std::optional<std::string> value) { apiFramework_ = std::move(value); }
  const std::shared_ptr<KLUIProperties>& uiProperties() const { return uiProperties_; }
  void setUiProperties(std::shared_ptr<KLUIProperties> value) { uiProperties_ = std::move(value); }
  // Set when the host does not show the overlay; its reports are then not fired.
  bool inactive() const { return inactive_; }
  void setInactive(bool value) { inactive_ = value; }

  // KRNonLinearCreative
  std::string nonlinearIdentifier() const override { return creativeId(); }
  std::optional<std::string> nonlinearSequenceIdentifier() const override { return sequence(); }
  std::optional<std::string> nonlinearAdIdentifier() const override { return adId(); }
  std::optional<platform::URL> nonlinearClickthroughURL() const override {
    return clickthroughURL();
  }
  std::optional<platform::URL> creativeSource() const override { return source_.get(); }
  std::shared_ptr<const std::string> creativeElement() const override { return fetch_.bytes(); }
  std::shared_ptr<KRUIProperties> userInterfaceProperties() const override { return uiProperties_; }
  double minimumSuggestedDuration() const override { return duration(); }
  std::optional<std::string> creativeMIMEType() const override { return mimeType_; }
  std::optional<std::string> nonlinearAdParameters() const override { return adParameters(); }
  std::optional<std::string> nonlinearAPIFramework() const override { return apiFramework_; }
  std::optional<std::vector<std::shared_ptr<KRTrackingEvent>>> trackingEvents() const override;

 private:
  std::optional<std::string> nonlinearCreativeId_;
  KLLazyURL source_;
  std::optional<std::string> mimeType_;
  std::optional<std::string> apiFramework_;
  std::shared_ptr<KLUIProperties> uiProperties_;
  bool inactive_ = false;
  KLResourceFetch fetch_;
};

using KLNonLinearCreativePtr = std::shared_ptr<KLNonLinearCreative>;

}  // namespace kalvora

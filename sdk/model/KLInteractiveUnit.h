// KLInteractiveUnit: the VPAID component of a linear creative (KRInteractiveUnit).
//
// Its tracking reports are those of its creative, copied once the advert is complete. The
// component's bytes are fetched on request (loadResource) at most once.
//
// Threads: loadResource, resourceIsLoaded, byteData and unitResource may be called from any
// thread, also while the fetch completes. The other fields are set while the document is parsed
// and read afterwards, without locking.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRInteractiveUnit.h"
#include "model/KLReport.h"
#include "model/KLResourceFetch.h"
#include "model/KLTimelineMarker.h"

namespace kalvora {

class KLInteractiveUnit : public KRInteractiveUnit {
 public:
  KLInteractiveUnit(std::optional<std::string> mimeType, std::optional<std::string> apiFramework);
  KLInteractiveUnit(const KLInteractiveUnit&) = delete;
  KLInteractiveUnit& operator=(const KLInteractiveUnit&) = delete;

  // Only while the unit has no reports yet: they become the given reports followed by those of
  // each marker in order. Later calls change nothing.
  void addTimeBasedTrackingEvents(const KLTimelineMarkerList& markers, const KLReportList& reports);

  // Starts the one fetch of the component from the URL made of source.
  void loadResource();
  // True as soon as loadResource has been called, before the bytes arrive.
  bool resourceIsLoaded() const { return fetch_.isStarted(); }
  bool preloadResource() const { return fetch_.isStarted(); }

  // The URL of the component, as text.
  const std::optional<std::string>& source() const { return source_; }
  void setSource(std::optional<std::string> value) { source_ = std::move(value); }
  // Null until the component's bytes have arrived.
  std::shared_ptr<const std::string> byteData() const { return fetch_.bytes(); }
  void setByteData(std::optional<std::string> value) { fetch_.setBytes(std::move(value)); }
  const std::optional<std::string>& adParameters() const { return adParameters_; }
  void setAdParameters(std::optional<std::string> value) { adParameters_ = std::move(value); }
  const std::optional<std::string>& apiFramework() const { return apiFramework_; }
  void setApiFramework(std::optional<std::string> value) { apiFramework_ = std::move(value); }
  const std::optional<std::string>& mimeType() const { return mimeType_; }
  void setMimeType(std::optional<std::string> value) { mimeType_ = std::move(value); }
  // The unit's own reports; absent until completed.
  const std::optional<KLReportList>& klTrackingEvents() const { return trackingEvents_; }

  // KRInteractiveUnit
  std::optional<platform::URL> unitSource() const override;
  std::shared_ptr<const std::string> unitResource() const override { return fetch_.bytes(); }
  std::optional<std::vector<std::shared_ptr<KRTrackingEvent>>> trackingEvents() const override;
  std::optional<std::string> unitAdParameters() const override { return adParameters_; }
  std::optional<std::string> unitMIMEType() const override { return mimeType_; }
  std::optional<std::string> unitAPIFramework() const override { return apiFramework_; }

 private:
  std::optional<std::string> source_;
  std::optional<std::string> adParameters_;
  std::optional<std::string> apiFramework_;
  std::optional<std::string> mimeType_;
  std::optional<KLReportList> trackingEvents_;
  KLResourceFetch fetch_;
};

}  // namespace kalvora

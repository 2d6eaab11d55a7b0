// KLVASTElementTable: what the VAST parser does with each element name it can meet.
//
// Every name the parser knows is either passed over (its children are still read), skipped as
// a whole block, or handled by one of the parser's element handlers. Any other name stops the
// document. Names are compared exactly, namespace prefix included. The table is constant data;
// lookups allocate nothing and may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kalvora {

enum class KLVASTElement : std::uint8_t {
  kUnknown = 0,
  // Passed over: neither start nor end does anything, children are read.
  kIgnored,
  // Skipped with their whole subtree.
  kBlock,
  // Handled elements.
  kAd,
  kDescription,
  kError,
  kAdSystem,
  kAdTitle,
  kSurvey,
  kAdvertiser,
  kDuration,
  kClickThrough,
  kClickTracking,
  kAdParameters,
  kNonLinearClickThrough,
  kNonLinearClickTracking,
  kIconClickThrough,
  kIconViewTracking,
  kIconClickTracking,
  kPricing,
  kCustomClick,
  kImpression,
  kCreative,
  kLinear,
  kNonLinear,
  kIcon,
  kMediaFile,
  kTracking,
  kStaticResource,
  kIFrameResource,
  kHTMLResource,
};

class KLVASTElementTable {
 public:
  // The kind of an element name; kUnknown for a name the parser does not know.
  static KLVASTElement lookup(std::string_view name);

  // The names passed over and the names skipped as blocks, in their documented order.
  static std::span<const std::string_view> ignoredTags();
  static std::span<const std::string_view> ignoreBlockTags();
};

}  // namespace kalvora

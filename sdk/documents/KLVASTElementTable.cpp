/*
 * Sorts element names into kinds through a hash table that the compiler fills from three name
 * lists. buildTable inserts the ignored names, the block names and the handled names in turn, and
 * at run time lookup only probes the finished constant. tableIsComplete looks every listed name up
 * again, and a static_assert turns a wrong answer into a build error. A name belongs in one list
 * only: a second entry with another kind would sit behind the first, never be found, and fail that
 * check.
 */
#include "documents/KLVASTElementTable.h"

#include <array>
#include <cstddef>

namespace kalvora {

namespace {

using E = KLVASTElement;

struct Entry {
  std::string_view name;
  KLVASTElement kind;
};

constexpr std::array<std::string_view, 22> kIgnoredTags = {
    "VAST",
    "vmap:VAST",
    "InLine",
    "Creatives",
    "NonLinearAds",
    "TrackingEvents",
    "MediaFiles",
    "VideoClicks",
    "Icons",
    "IconClicks",
    "Category",
    "UniversalAdId",
    "Mezzanine",
    "InteractiveCreativeFile",
    "AdVerifications",
    "Verification",
    "JavaScriptResource",
    "FlashResource",
    "ViewableImpression",
    "Viewable",
    "NotViewable",
    "ViewUndetermined",
};

constexpr std::array<std::string_view, 4> kIgnoreBlockTags = {
    "Wrapper",
    "Extensions",
    "CompanionAds",
    "CreativeExtensions",
};

constexpr std::array<Entry, 28> kHandled = {{
    {"Ad", E::kAd},
    {"Description", E::kDescription},
    {"Error", E::kError},
    {"AdSystem", E::kAdSystem},
    {"AdTitle", E::kAdTitle},
    {"Survey", E::kSurvey},
    {"Advertiser", E::kAdvertiser},
    {"Duration", E::kDuration},
    {"ClickThrough", E::kClickThrough},
    {"ClickTracking", E::kClickTracking},
    {"AdParameters", E::kAdParameters},
    {"NonLinearClickThrough", E::kNonLinearClickThrough},
    {"NonLinearClickTracking", E::kNonLinearClickTracking},
    {"IconClickThrough", E::kIconClickThrough},
    {"IconViewTracking", E::kIconViewTracking},
    {"IconClickTracking", E::kIconClickTracking},
    {"Pricing", E::kPricing},
    {"CustomClick", E::kCustomClick},
    {"Impression", E::kImpression},
    {"Creative", E::kCreative},
    {"Linear", E::kLinear},
    {"NonLinear", E::kNonLinear},
    {"Icon", E::kIcon},
    {"MediaFile", E::kMediaFile},
    {"Tracking", E::kTracking},
    {"StaticResource", E::kStaticResource},
    {"IFrameResource", E::kIFrameResource},
    {"HTMLResource", E::kHTMLResource},
}};

// Open addressing over a power-of-two table, built at compile time. Element events are the
// parser's hottest path, so a lookup is a hash of the length and the two end characters, which
// costs the same for every name and tells the known names well enough apart, and usually one
// comparison.
constexpr std::size_t kSlots = 128;

// The name must not be empty, since front() and back() need a character; find checks this before
// it hashes. For "Icon" the sum is 4 * 37 + 73 * 11 + 110 = 1061, and masking with 127 gives slot
// 37.
constexpr std::uint32_t hashName(std::string_view name) {
  const auto first = static_cast<unsigned char>(name.front());
  const auto last = static_cast<unsigned char>(name.back());
  return static_cast<std::uint32_t>(name.size()) * 37u + first * 11u + last;
}

struct Table {
  // An entry with an empty name is a free slot, which is what ends every probe.
  std::array<Entry, kSlots> slots{};

  constexpr void insert(std::string_view name, KLVASTElement kind) {
    // From its home slot the search walks to the first free one, wrapping from 127 to 0. It ends
    // because 54 names go into 128 slots; a full table would make both this loop and the one in
    // find run forever.
    std::size_t i = hashName(name) & (kSlots - 1);
    while (!slots[i].name.empty()) i = (i + 1) & (kSlots - 1);
    slots[i] = Entry{name, kind};
  }

  constexpr KLVASTElement find(std::string_view name) const {
    if (name.empty()) return E::kUnknown;
    std::size_t i = hashName(name) & (kSlots - 1);
    while (!slots[i].name.empty()) {
      // The whole name is compared because different names can share a hash or be pushed into each
      // other's slots.
      if (slots[i].name == name) return slots[i].kind;
      i = (i + 1) & (kSlots - 1);
    }
    return E::kUnknown;
  }
};

constexpr Table buildTable() {
  Table t;
  for (auto name : kIgnoredTags) t.insert(name, E::kIgnored);
  for (auto name : kIgnoreBlockTags) t.insert(name, E::kBlock);
  for (const auto& e : kHandled) t.insert(e.name, e.kind);
  return t;
}

constexpr Table kTable = buildTable();

constexpr bool tableIsComplete() {
  for (auto name : kIgnoredTags)
    if (kTable.find(name) != E::kIgnored) return false;
  for (auto name : kIgnoreBlockTags)
    if (kTable.find(name) != E::kBlock) return false;
  for (const auto& e : kHandled)
    if (kTable.find(e.name) != e.kind) return false;
  // Near misses must stay unknown: "Companion" is the start of the block name "CompanionAds", and
  // "vast" differs from "VAST" only in case.
  return kTable.find("Companion") == E::kUnknown && kTable.find("vast") == E::kUnknown;
}
static_assert(tableIsComplete());

}  // namespace

KLVASTElement KLVASTElementTable::lookup(std::string_view name) { return kTable.find(name); }

// The span refers to a constant array, so it stays valid for the life of the program.
std::span<const std::string_view> KLVASTElementTable::ignoredTags() { return kIgnoredTags; }

std::span<const std::string_view> KLVASTElementTable::ignoreBlockTags() { return kIgnoreBlockTags; }

}  // namespace kalvora

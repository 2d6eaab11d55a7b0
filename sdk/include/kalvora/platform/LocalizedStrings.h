// LocalizedStrings: the host application's string table, with the key as the fall-back.
//
// The host installs its table once (or never); lookups may come from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kalvora::platform {

class LocalizedStrings {
 public:
  static void setTable(std::map<std::string, std::string, std::less<>> table);
  // The table's text for the key, or the key itself when the table has none.
  static std::string lookup(std::string_view key);
};

}  // namespace kalvora::platform

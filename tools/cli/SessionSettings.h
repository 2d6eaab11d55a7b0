// SessionSettings: the "--set NAME=VALUE" options that fill a session's properties.
//
// NAME is a field of KRSessionProperties (timeout, failoverURL, isRedirectURL, ...). Values are
// checked here, so that a mistyped name or a bad value is reported before anything is loaded.
// vastUrlIgnorePatterns may be given several times and takes a comma list; "\," keeps a comma
// inside a pattern. Main thread only.
#pragma once

#include "kalvora/KRSessionProperties.h"

#include <string>
#include <string_view>

namespace kalvora::cli {

// Applies one setting; false with `error` saying why when the name is unknown or the value
// does not fit the field.
bool applySessionSetting(std::string_view setting, KRSessionProperties& properties,
                         std::string& error);

// The names and the values they take, for --help.
std::string sessionSettingsHelp();

}  // namespace kalvora::cli

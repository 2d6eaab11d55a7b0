// LibraryLog: whether the library's own log lines reach the tool's standard error.
//
// The library writes a version line for every session manager; the tool's output stays clean
// unless the user asks for those lines with --log. Main thread only.
#pragma once

namespace kalvora::cli {

void showLibraryLog(bool show);

}  // namespace kalvora::cli

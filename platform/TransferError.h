// TransferError: errors of the transfer domain, made from libcurl results or from the transfer
// engine's own checks. Internal to the HTTP transfer code. Stateless; any thread.
//
// Every transfer error carries a human-readable description and, as its failure reason, the
// name of the libcurl result that stands for it ("CURLE_OPERATION_TIMEDOUT"), so logs can say
// exactly what the transport saw.
#pragma once

#include <curl/curl.h>

#include <string>

#include "kalvora/platform/Error.h"

namespace kalvora::platform {

// The classification of a curl result in the transfer domain.
TransferErrorCode transferErrorCode(CURLcode code);
// "CURLE_COULDNT_CONNECT" and the like; "CURLE_<number>" for results not named here.
std::string curlCodeName(CURLcode code);

// An error for a failed curl transfer. The error buffer's text is the description; curl's
// generic text for the code stands in when the buffer is empty.
ErrorPtr makeTransferError(CURLcode code, const char* errorBuffer);
// An error raised by the engine itself; `equivalent` is the curl result with the same meaning.
ErrorPtr makeTransferError(TransferErrorCode code, std::string description, CURLcode equivalent);

}  // namespace kalvora::platform

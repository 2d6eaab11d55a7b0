/*
 * Turns libcurl results, and failures the caller detects itself, into error objects of the
 * transfer domain. Both ways of making an error end in the same final step, which attaches a
 * description and a failure reason. Many curl results share one domain code, so the curl result's
 * name travels along as the failure reason and keeps the detail that the grouping loses. Nothing
 * is stored between calls.
 */
#include "platform/TransferError.h"

namespace kalvora::platform {

// Groups results by what went wrong for the caller, so the mapping cannot be reversed:
// CURLE_SEND_ERROR and CURLE_RECV_ERROR both become kTransferErrorNetworkConnectionLost.
TransferErrorCode transferErrorCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTransferErrorTimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kTransferErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return kTransferErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kTransferErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kTransferErrorCannotConnectToHost;
    // These arise once an exchange is under way, unlike CURLE_COULDNT_CONNECT above, where no
    // connection was made.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return kTransferErrorNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return kTransferErrorTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_CHUNK_FAILED:
      return kTransferErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return kTransferErrorCannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
      return kTransferErrorDataLengthExceedsMaximum;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return kTransferErrorSecureConnectionFailed;
    // libcurl reports this when one of the application's own callbacks tells it to stop, so it
    // counts as a cancellation and not as a network failure.
    case CURLE_ABORTED_BY_CALLBACK:
      return kTransferErrorCancelled;
    // Takes every result without a case above, CURLE_OK included, so call this for failures only.
    default:
      return kTransferErrorUnknown;
  }
}

std::string curlCodeName(CURLcode code) {
// The # operator quotes the argument as spelled, so label and text cannot drift apart. List each
// numeric value once: an alias of a listed result would be a duplicate case and not compile.
#define KALVORA_CURL_NAME(name) \
  case name:                    \
    return #name;
  switch (code) {
    KALVORA_CURL_NAME(CURLE_OK)
    KALVORA_CURL_NAME(CURLE_UNSUPPORTED_PROTOCOL)
    KALVORA_CURL_NAME(CURLE_FAILED_INIT)
    KALVORA_CURL_NAME(CURLE_URL_MALFORMAT)
    KALVORA_CURL_NAME(CURLE_NOT_BUILT_IN)
    KALVORA_CURL_NAME(CURLE_COULDNT_RESOLVE_PROXY)
    KALVORA_CURL_NAME(CURLE_COULDNT_RESOLVE_HOST)
    KALVORA_CURL_NAME(CURLE_COULDNT_CONNECT)
    KALVORA_CURL_NAME(CURLE_WEIRD_SERVER_REPLY)
    KALVORA_CURL_NAME(CURLE_HTTP2)
    KALVORA_CURL_NAME(CURLE_PARTIAL_FILE)
    KALVORA_CURL_NAME(CURLE_WRITE_ERROR)
    KALVORA_CURL_NAME(CURLE_READ_ERROR)
    KALVORA_CURL_NAME(CURLE_OUT_OF_MEMORY)
    KALVORA_CURL_NAME(CURLE_OPERATION_TIMEDOUT)
    KALVORA_CURL_NAME(CURLE_SSL_CONNECT_ERROR)
    KALVORA_CURL_NAME(CURLE_ABORTED_BY_CALLBACK)
    KALVORA_CURL_NAME(CURLE_BAD_FUNCTION_ARGUMENT)
    KALVORA_CURL_NAME(CURLE_INTERFACE_FAILED)
    KALVORA_CURL_NAME(CURLE_TOO_MANY_REDIRECTS)
    KALVORA_CURL_NAME(CURLE_UNKNOWN_OPTION)
    KALVORA_CURL_NAME(CURLE_GOT_NOTHING)
    KALVORA_CURL_NAME(CURLE_SSL_ENGINE_NOTFOUND)
    KALVORA_CURL_NAME(CURLE_SSL_ENGINE_SETFAILED)
    KALVORA_CURL_NAME(CURLE_SEND_ERROR)
    KALVORA_CURL_NAME(CURLE_RECV_ERROR)
    KALVORA_CURL_NAME(CURLE_SSL_CERTPROBLEM)
    KALVORA_CURL_NAME(CURLE_SSL_CIPHER)
    KALVORA_CURL_NAME(CURLE_PEER_FAILED_VERIFICATION)
    KALVORA_CURL_NAME(CURLE_BAD_CONTENT_ENCODING)
    KALVORA_CURL_NAME(CURLE_FILESIZE_EXCEEDED)
    KALVORA_CURL_NAME(CURLE_USE_SSL_FAILED)
    KALVORA_CURL_NAME(CURLE_SSL_ENGINE_INITFAILED)
    KALVORA_CURL_NAME(CURLE_SSL_CACERT_BADFILE)
    KALVORA_CURL_NAME(CURLE_SSL_SHUTDOWN_FAILED)
    KALVORA_CURL_NAME(CURLE_AGAIN)
    KALVORA_CURL_NAME(CURLE_SSL_CRL_BADFILE)
    KALVORA_CURL_NAME(CURLE_SSL_ISSUER_ERROR)
    KALVORA_CURL_NAME(CURLE_CHUNK_FAILED)
    KALVORA_CURL_NAME(CURLE_NO_CONNECTION_AVAILABLE)
    KALVORA_CURL_NAME(CURLE_SSL_PINNEDPUBKEYNOTMATCH)
    KALVORA_CURL_NAME(CURLE_SSL_INVALIDCERTSTATUS)
    KALVORA_CURL_NAME(CURLE_HTTP2_STREAM)
    KALVORA_CURL_NAME(CURLE_RECURSIVE_API_CALL)
    KALVORA_CURL_NAME(CURLE_AUTH_ERROR)
    KALVORA_CURL_NAME(CURLE_HTTP3)
    KALVORA_CURL_NAME(CURLE_QUIC_CONNECT_ERROR)
    KALVORA_CURL_NAME(CURLE_PROXY)
    KALVORA_CURL_NAME(CURLE_SSL_CLIENTCERT)
    KALVORA_CURL_NAME(CURLE_UNRECOVERABLE_POLL)
    default:
      // Keeps an unlisted result identifiable by its number: value 67 gives "CURLE_67".
      return "CURLE_" + std::to_string(static_cast<int>(code));
  }
#undef KALVORA_CURL_NAME
}

// Copies the buffer's text, so the caller may reuse the buffer afterwards. A null pointer counts
// as empty; any other must be null-terminated.
ErrorPtr makeTransferError(CURLcode code, const char* errorBuffer) {
  std::string description = errorBuffer != nullptr ? errorBuffer : "";
  // Trimming comes before the empty check, so a buffer of only line breaks also gets curl's
  // generic text. "timed out\r\n" becomes "timed out".
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
    description.pop_back();
  }
  if (description.empty()) description = curl_easy_strerror(code);
  return makeTransferError(transferErrorCode(code), std::move(description), code);
}

// The code and the equivalent are not checked against each other; the caller must pass a matching
// pair.
ErrorPtr makeTransferError(TransferErrorCode code, std::string description, CURLcode equivalent) {
  return makeError(std::string(kTransferErrorDomain), code,
                   {{std::string(kErrorDescriptionKey), std::move(description)},
                    {std::string(kErrorFailureReasonKey), curlCodeName(equivalent)}});
}

}  // namespace kalvora::platform

// TransferEngine: the one process-wide thread that runs every HTTP transfer of every
// HTTPSession on a single libcurl multi handle. Internal to HTTPSession.
//
// start() may be called from any thread, also from inside a callback: the transfer is handed to
// the engine's thread through a queue and curl_multi_wakeup(). Each transfer is one GET per hop
// on a fresh easy handle; redirects are followed here, hop by hop, so the session's delegate can
// be asked first. Completion and delegate callbacks run on the engine's thread, one at a time,
// never under the engine's lock. The engine starts on first use and stops at process exit;
// transfers still running then, and any started later, are dropped without calling back.
//
// An intercepted task (startIntercepted) is answered by a URL interceptor instead of the
// network; its answer is handed to the engine's thread and completes the task there, counted in
// flight like any transfer, once, and within the configuration's resource time-out.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/HTTPSession.h"
#include "platform/URLInterceptor.h"

namespace kalvora::platform {

class TransferEngine {
 public:
  static TransferEngine& shared();

  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  void start(std::shared_ptr<HTTPSession> session, HTTPRequest request,
             DataTaskCompletion completion);
  // Asks the interceptor, on the calling thread, to answer the request.
  void startIntercepted(std::shared_ptr<HTTPSession> session,
                        std::shared_ptr<URLInterceptor> interceptor, InterceptedRequest request,
                        DataTaskCompletion completion);

  // Transfers started and not yet finished with their callbacks; readable without starting the
  // engine.
  static std::size_t inFlight();

 private:
  struct Transfer;
  using TransferPtr = std::shared_ptr<Transfer>;

  TransferEngine();
  // Stops the thread and drops what is left; runs at process exit.
  void shutdown();
  void run();
  void startHop(const TransferPtr& transfer);
  void hopFinished(const TransferPtr& transfer, CURLcode result);
  void followRedirect(const TransferPtr& transfer, const HTTPResponsePtr& response,
                      const std::string& target);
  // Completes with the hop's body, or with an error when its compressed stream did not end.
  void completeWithBody(const TransferPtr& transfer, const HTTPResponsePtr& response);
  void expireTimedOut();
  int pollTimeoutMilliseconds();
  void complete(const TransferPtr& transfer, std::optional<std::string> body,
                HTTPResponsePtr response, ErrorPtr error);
  void releaseHop(Transfer& transfer);
  void dropAll();
  // Any thread: queues an interceptor's answer for the engine's thread.
  void postAnswer(const std::shared_ptr<Transfer>& transfer, InterceptedAnswer answer);
  void completeIntercepted(const TransferPtr& transfer, InterceptedAnswer answer);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<TransferPtr> pending_;                                // guarded by mutex_
  std::deque<std::pair<TransferPtr, InterceptedAnswer>> answers_;  // guarded by mutex_
  bool stopping_ = false;                                          // guarded by mutex_
  std::thread worker_;
  std::unordered_map<CURL*, TransferPtr> active_;  // the engine's thread only
  // Intercepted tasks waiting for their answer; the engine's thread only.
  std::unordered_map<Transfer*, TransferPtr> intercepted_;
};

}  // namespace kalvora::platform

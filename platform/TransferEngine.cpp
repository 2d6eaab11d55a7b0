/*
 * Performs HTTP GET tasks on one worker thread that drives a curl multi handle, and settles each
 * task with a body, a response or an error. Other threads only queue work: start() and
 * startIntercepted() fill pending_, postAnswer() fills answers_, each under mutex_ and followed by
 * a wake-up. The worker in run() swaps both queues out and alone handles active_ and intercepted_,
 * so neither map needs the lock. A network task goes through startHop() and hopFinished() once per
 * hop, with followRedirect() leading back to startHop(), while an intercepted task waits for its
 * answer. Both end in complete(), which calls user code on the worker without mutex_ held. Tasks
 * cut off by shutdown() are dropped without their completion being called.
 */
#include "platform/TransferEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/ContentDecoder.h"
#include "platform/TransferError.h"

namespace kalvora::platform {

namespace {

// Network time-outs run on real time: a test's manual clock must not stop a transfer.
using SteadyClock = std::chrono::steady_clock;

// Counts a task from the moment it is queued until complete() has released what it held, or until
// dropAll() discards it.
std::atomic<std::size_t> gInFlight{0};

// Longest sleep of the engine's thread when nothing is due; wake-ups end it early.
constexpr long kIdlePollMilliseconds = 10'000;
// Non-positive or unreadable time-outs mean "no limit"; this stands in for it.
constexpr double kNoLimitSeconds = 365.0 * 24 * 3600;

// The test is written as !(seconds > 0) so that NaN also takes the "no limit" branch. The cap
// keeps the cast in range: a year is about 3.2e16 nanoseconds, well inside 64 bits, even once
// added to now().
SteadyClock::duration secondsToDuration(double seconds) {
  if (!(seconds > 0) || seconds > kNoLimitSeconds) seconds = kNoLimitSeconds;
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Rounds up so that a wait never ends just before its due time: 0.4 ms becomes 1, where rounding
// down would give 0 and make the worker spin until the moment came. Negative durations become 0.
long ceilMilliseconds(SteadyClock::duration duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<long>(std::clamp<std::int64_t>(ms, 0, kNoLimitSeconds * 1000));
}

std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Two names are equal when neither sorts before the other, which keeps this test in step with
  // the CaseInsensitiveLess ordering.
  return !CaseInsensitiveLess{}(a, b) && !CaseInsensitiveLess{}(b, a);
}

// Returns a view into the caller's buffer, so the result must be copied before that buffer goes
// away.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The line end is stripped only at the back, because curl hands over header lines with their CR
  // LF: " gzip\r\n" becomes "gzip".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Header names are HTTP tokens; values may not contain line breaks or NUL, which would let a
// configured value smuggle further header fields into the request.
bool isValidHeaderField(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  // The explicit length 3 is needed: built from the bare literal, the view would end at the NUL
  // and never look for it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The statuses that mean "the resource is elsewhere, fetch it there"; 300 and 304 do not.
bool isFollowableRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Everything one task needs across its hops. The engine's containers share ownership, and curl
// holds raw pointers to the object and its error buffer while a hop runs, so it must neither move
// nor be copied. The destructor frees the header list but not the easy handle: whoever takes a
// transfer out of active_ must call releaseHop() first.
struct TransferEngine::Transfer {
  explicit Transfer(URL first) : url(std::move(first)) {}
  ~Transfer() { curl_slist_free_all(headerList); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::shared_ptr<HTTPSession> session;
  std::shared_ptr<HTTPSessionDelegate> delegate;
  DataTaskCompletion completion;
  HTTPHeaders requestHeaders;
  URL url;  // of the current hop
  double resourceSeconds = 0;
  double idleSeconds = 0;
  // Fixed when the task is queued and never extended, so time spent in pending_ and on earlier
  // hops counts against it.
  SteadyClock::time_point deadline;
  SteadyClock::duration idleLimit{};
  std::size_t maximumBodyBytes = 0;
  long maximumRedirects = 0;
  long redirectsFollowed = 0;
  HTTPResponsePtr lastResponse;  // of the previous hop, for errors raised between hops
  // Answered by a URL interceptor; answered is set by whichever comes first, the answer or the
  // time-out, so that the task completes once.
  bool intercepted = false;
  std::atomic<bool> answered{false};

  // State of the current hop.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  // Set when the hop starts and again at each header line or body chunk, so connecting and waiting
  // for the first byte count as idle time too.
  SteadyClock::time_point lastActivity;
  std::string body;
  HTTPHeaders responseHeaders;
  // The field that a folded continuation line belongs to.
  std::string lastHeaderName;
  // Like bodyUndecodable below, records why onBody() stopped the hop, since curl itself reports no
  // more than a write error.
  bool bodyTooLarge = false;
  // Set when the engine undoes the content coding itself (see startHop).
  bool decodesBody = false;
  std::unique_ptr<ContentDecoder> decoder;  // made at the first body bytes
  bool bodyUndecodable = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);
};

// Called by curl once per header line. It returns the full length even for lines it cannot use,
// because any other value would make curl abort the transfer.
std::size_t TransferEngine::Transfer::onHeader(char* data, std::size_t size, std::size_t count,
                                               void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity = SteadyClock::now();
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: interim (1xx) responses leave nothing behind.
    transfer.responseHeaders.clear();
    transfer.lastHeaderName.clear();
    return length;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // An obsolete folded continuation of the previous field.
    const auto previous = transfer.responseHeaders.find(transfer.lastHeaderName);
    const std::string_view more = trim(line);
    if (previous != transfer.responseHeaders.end() && !more.empty()) {
      previous->second += ' ';
      previous->second += more;
    }
    return length;
  }
  const std::size_t colon = line.find(':');
  // Also the path of the blank line that ends the header block.
  if (colon == std::string_view::npos) return length;
  const std::string_view name = trim(line.substr(0, colon));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name.empty()) return length;
  auto [entry, inserted] = transfer.responseHeaders.try_emplace(std::string(name), value);
  // A repeated field is joined into one value: "Vary: a" followed by "Vary: b" is stored as "a,
  // b".
  if (!inserted) {
    entry->second += ", ";
    entry->second += value;
  }
  // Takes the stored key rather than this line's spelling, so a continuation finds the entry that
  // was just extended.
  transfer.lastHeaderName = entry->first;
  return length;
}

// Called by curl for each chunk of body. When the engine decodes, the chunk is still compressed
// and the decoder appends its output to body; otherwise the bytes are appended as they come.
// Returning CURL_WRITEFUNC_ERROR ends the hop, and hopFinished() then turns the flag set here into
// the reported error.
std::size_t TransferEngine::Transfer::onBody(char* data, std::size_t size, std::size_t count,
                                             void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity = SteadyClock::now();
  if (transfer.decodesBody) {
    // Made this late because Content-Encoding is known only once the headers are in. A response
    // without body bytes never gets a decoder, which completeWithBody() relies on.
    if (!transfer.decoder) {
      const auto encoding = transfer.responseHeaders.find("Content-Encoding");
      transfer.decoder = std::make_unique<ContentDecoder>(
          encoding == transfer.responseHeaders.end() ? std::string_view() : encoding->second);
    }
    switch (transfer.decoder->write(std::string_view(data, length), transfer.body,
                                    transfer.maximumBodyBytes)) {
      case ContentDecoder::Result::Ok:
        return length;
      case ContentDecoder::Result::TooLarge:
        transfer.bodyTooLarge = true;
        return CURL_WRITEFUNC_ERROR;
      case ContentDecoder::Result::Corrupt:
        transfer.bodyUndecodable = true;
        return CURL_WRITEFUNC_ERROR;
    }
  }
  // Comparing with the room left avoids overflow in a sum, and the subtraction cannot wrap because
  // body never grows past the limit here. With a limit of 100 and 90 bytes held, a chunk of 10
  // fits and one of 11 is refused.
  if (length > transfer.maximumBodyBytes - transfer.body.size()) {
    transfer.bodyTooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.append(data, length);
  return length;
}

TransferEngine& TransferEngine::shared() {
  // Never destroyed: a call that comes in while the process exits finds a stopped engine rather
  // than a destroyed one.
  static TransferEngine* const engine = [] {
    auto* created = new TransferEngine();
    // Registered while the engine is created, so a process that never uses the engine has neither
    // a thread nor an exit handler.
    std::atexit([] { shared().shutdown(); });
    return created;
  }();
  return *engine;
}

std::size_t TransferEngine::inFlight() { return gInFlight.load(); }

TransferEngine::TransferEngine() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  // Started last, because run() uses multi_ straight away.
  worker_ = std::thread([this] { run(); });
}

// Stops the worker and frees curl's global state. A second call returns at once, without waiting
// for the first to finish.
void TransferEngine::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Set under the same lock that start(), startIntercepted() and postAnswer() hold while they
    // test it and wake the worker. Once it is set none of them touches multi_, which becomes null
    // below.
    stopping_ = true;
    curl_multi_wakeup(multi_);
  }
  if (worker_.get_id() == std::this_thread::get_id()) {
    // The process is exiting from inside a callback; the thread ends with it.
    worker_.detach();
    return;
  }
  // The join must come before the cleanup: until it returns, the worker may still be using multi_,
  // and its dropAll() has to take the remaining easy handles out first.
  worker_.join();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  curl_global_cleanup();
}

// Copies what the task needs out of the session's configuration and queues it; the worker does the
// rest. Once the engine is stopping, it returns without calling the completion.
void TransferEngine::start(std::shared_ptr<HTTPSession> session, HTTPRequest request,
                           DataTaskCompletion completion) {
  const HTTPSessionConfiguration& configuration = session->configuration();
  auto transfer = std::make_shared<Transfer>(std::move(request.url));
  transfer->completion = std::move(completion);
  // Session headers go in first so that a request header of the same name replaces them.
  transfer->requestHeaders = configuration.additionalHeaders;
  for (auto& [name, value] : request.headers)
    transfer->requestHeaders.insert_or_assign(name, value);
  transfer->resourceSeconds = configuration.timeoutIntervalForResource;
  // A request may override the idle limit with a positive value; the limit on the whole task
  // always comes from the session.
  transfer->idleSeconds = request.timeoutInterval > 0 ? request.timeoutInterval
                                                      : configuration.timeoutIntervalForRequest;
  transfer->deadline = SteadyClock::now() + secondsToDuration(transfer->resourceSeconds);
  transfer->idleLimit = secondsToDuration(transfer->idleSeconds);
  transfer->maximumBodyBytes = configuration.maximumBodyBytes;
  transfer->maximumRedirects = configuration.maximumRedirects;

  // Taken after transfer is declared, so on the early return the lock is released before the
  // transfer and its completion are destroyed.
  std::lock_guard lock(mutex_);
  if (stopping_) return;  // the process is exiting
  ++session->activeTasks_;
  // Read before session is moved away on the next line.
  transfer->delegate = session->delegate_;
  transfer->session = std::move(session);
  pending_.push_back(std::move(transfer));
  // Counted while mutex_ is still held, so the worker cannot pick up and finish the task before it
  // has been added.
  ++gInFlight;
  curl_multi_wakeup(multi_);
}

// Queues a task that an interceptor answers in place of the network. It is queued before
// startLoading() is called, so an answer can never reach the worker ahead of its task.
void TransferEngine::startIntercepted(std::shared_ptr<HTTPSession> session,
                                      std::shared_ptr<URLInterceptor> interceptor,
                                      InterceptedRequest request, DataTaskCompletion completion) {
  // The URL is copied, not moved, because the request still goes to the interceptor.
  auto transfer = std::make_shared<Transfer>(request.url);
  transfer->completion = std::move(completion);
  transfer->intercepted = true;
  transfer->maximumBodyBytes = session->configuration().maximumBodyBytes;
  transfer->resourceSeconds = session->configuration().timeoutIntervalForResource;
  transfer->deadline = SteadyClock::now() + secondsToDuration(transfer->resourceSeconds);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the process is exiting
    ++session->activeTasks_;
    transfer->delegate = session->delegate_;
    transfer->session = std::move(session);
    pending_.push_back(transfer);
    ++gInFlight;
    curl_multi_wakeup(multi_);
  }
  // The engine owns the task from here; an interceptor that keeps its client after the task
  // ended (timed out, say) keeps nothing alive.
  std::weak_ptr<Transfer> weak = transfer;
  transfer.reset();
  // Called without mutex_ held, so an interceptor may answer from inside startLoading():
  // postAnswer() takes that lock itself. An answer that comes after the task is gone finds the
  // weak pointer empty and is ignored.
  interceptor->startLoading(std::move(request), [this, weak](InterceptedAnswer answer) {
    if (auto answered = weak.lock()) postAnswer(answered, std::move(answer));
  });
}

void TransferEngine::postAnswer(const TransferPtr& transfer, InterceptedAnswer answer) {
  // The first to set the flag settles the task. A second answer, or one that comes after
  // expireTimedOut() has claimed the task, stops here.
  if (transfer->answered.exchange(true)) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  answers_.emplace_back(transfer, std::move(answer));
  curl_multi_wakeup(multi_);
}

// Checks the answer in order of precedence: an error wins even when a response or body came with
// it, then a missing response is an error, then an oversized body. A body of exactly the limit
// passes, and a response without a body is a success with an absent body.
void TransferEngine::completeIntercepted(const TransferPtr& transfer, InterceptedAnswer answer) {
  if (answer.error) {
    complete(transfer, std::nullopt, std::move(answer.response), std::move(answer.error));
  } else if (!answer.response) {
    complete(transfer, std::nullopt, nullptr,
             makeTransferError(kTransferErrorUnknown,
                               "the URL interceptor answered " + transfer->url.absoluteString() +
                                   " with neither a response nor an error",
                               CURLE_RECV_ERROR));
  } else if (answer.body && answer.body->size() > transfer->maximumBodyBytes) {
    complete(transfer, std::nullopt, std::move(answer.response),
             makeTransferError(kTransferErrorDataLengthExceedsMaximum,
                               "the response body is larger than the limit of " +
                                   std::to_string(transfer->maximumBodyBytes) + " bytes",
                               CURLE_FILESIZE_EXCEEDED));
  } else {
    complete(transfer, std::move(answer.body), std::move(answer.response), nullptr);
  }
}

// The worker's loop. Each round takes in new work, lets curl proceed, settles finished hops,
// expires late ones and then sleeps until something is due or a wake-up comes.
void TransferEngine::run() {
  for (;;) {
    std::deque<TransferPtr> incoming;
    std::deque<std::pair<TransferPtr, InterceptedAnswer>> answers;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Swapping keeps the lock short and leaves it free while callbacks run, so these may start
      // further tasks; those wait for the next round.
      incoming.swap(pending_);
      answers.swap(answers_);
    }
    for (const TransferPtr& transfer : incoming) {
      if (transfer->intercepted) {
        // The address is a usable key because the map's own pointer keeps the transfer alive, so
        // the address cannot be reused meanwhile.
        intercepted_.emplace(transfer.get(), transfer);
      } else {
        startHop(transfer);
      }
    }
    // An answer always comes after its task was queued, so the task is known by now.
    for (auto& [transfer, answer] : answers) {
      if (intercepted_.erase(transfer.get()) > 0) completeIntercepted(transfer, std::move(answer));
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    // Results are copied out before any is handled, because hopFinished() removes easy handles and
    // curl's messages do not survive that.
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE)
        finished.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [easy, result] : finished) {
      const auto entry = active_.find(easy);
      if (entry == active_.end()) continue;
      // A copy, not a reference, as the entry is erased on the next line.
      const TransferPtr transfer = entry->second;
      active_.erase(entry);
      hopFinished(transfer, result);
    }
    // Comes after the finished hops, so a transfer that completed in this round is not reported as
    // timed out.
    expireTimedOut();
    // A wake-up sent since the queues were swapped is not lost: curl remembers it and this poll
    // returns at once.
    curl_multi_poll(multi_, nullptr, 0, pollTimeoutMilliseconds(), nullptr);
  }
  dropAll();
}

// Sets up one request for the task's current URL and hands it to curl. It serves the first hop and
// every redirect, so it builds the header list and clears the per-hop state each time. On failure
// it completes the task itself, and callers have nothing left to do.
void TransferEngine::startHop(const TransferPtr& transfer) {
  Transfer& t = *transfer;
  if (!t.url.isHTTP()) {
    // On the first hop lastResponse is null; after a redirect it gives the caller the response
    // that led here.
    complete(transfer, std::nullopt, t.lastResponse,
             makeTransferError(
                 kTransferErrorUnsupportedURL,
                 "unsupported URL scheme \"" + t.url.scheme() + "\" in " + t.url.absoluteString(),
                 CURLE_UNSUPPORTED_PROTOCOL));
    return;
  }
  const auto now = SteadyClock::now();
  if (now >= t.deadline) {
    complete(transfer, std::nullopt, t.lastResponse,
             makeTransferError(kTransferErrorTimedOut,
                               "the request timed out: the transfer took longer than " +
                                   formatSeconds(t.resourceSeconds),
                               CURLE_OPERATION_TIMEDOUT));
    return;
  }

  std::optional<std::string> acceptEncoding;
  bool hasUserAgent = false;
  bool hasAccept = false;
  for (const auto& [name, value] : t.requestHeaders) {
    if (!isValidHeaderField(name, value)) {
      // Frees the part of the header list built so far.
      releaseHop(t);
      complete(transfer, std::nullopt, t.lastResponse,
               makeTransferError(kTransferErrorBadURL,
                                 "request header field \"" + name + "\" is not valid",
                                 CURLE_BAD_FUNCTION_ARGUMENT));
      return;
    }
    // Codings the engine undoes itself go out as a plain field. For others curl sends the
    // Accept-Encoding it is told about and decodes the body; an empty value would make it offer
    // every encoding it knows, so that one goes out as a plain field too.
    if (equalsIgnoringCase(name, "Accept-Encoding") && !value.empty()) {
      acceptEncoding = value;
      if (!ContentDecoder::decodesAll(value)) continue;
    }
    hasUserAgent = hasUserAgent || equalsIgnoringCase(name, "User-Agent");
    hasAccept = hasAccept || equalsIgnoringCase(name, "Accept");
    // "Name;" is curl's way of sending a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // curl copies the text, so the local line may go.
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  if (!hasUserAgent) {
    t.headerList =
        curl_slist_append(t.headerList, ("User-Agent: " + HTTPSession::defaultUserAgent()).c_str());
  }
  // Removes curl's own "Accept: */*": only configured fields go out.
  if (!hasAccept) t.headerList = curl_slist_append(t.headerList, "Accept:");

  t.body.clear();
  t.responseHeaders.clear();
  t.lastHeaderName.clear();
  t.bodyTooLarge = false;
  // curl would take a compressed body that stops short of its stream's end for a whole one, so
  // the codings that the engine can undo are undone here, where the end can be checked; curl
  // decodes the others.
  t.decodesBody = acceptEncoding && ContentDecoder::decodesAll(*acceptEncoding);
  t.decoder.reset();
  t.bodyUndecodable = false;
  t.errorBuffer[0] = '\0';
  t.lastActivity = now;

  // At least 1, since 0 would tell curl to apply no time-out. With a limit of 60 s and 45 s
  // already used, this hop gets 15000 ms.
  const long remaining = std::max(1L, ceilMilliseconds(t.deadline - now));
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    releaseHop(t);
    complete(transfer, std::nullopt, t.lastResponse, makeTransferError(CURLE_FAILED_INIT, nullptr));
    return;
  }
  t.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, t.url.absoluteString().c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  // Keeps curl from using signals for its time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Each hop is a GET, so the redirect statuses need no different treatment by method.
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl only reports where a redirect leads; followRedirect() decides, so that the delegate is
  // asked and the engine's own count applies.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // curl keeps this pointer without copying the list, so the list must outlive the handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
  if (t.decodesBody) {
    // Makes curl pass the body on still compressed, as the engine's decoder expects.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else if (acceptEncoding) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, acceptEncoding->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
  // The whole-transfer limit counts across hops, so each hop gets what is left of it. The idle
  // limit is also checked by the engine itself (expireTimedOut), because curl's low-speed check
  // only counts whole seconds.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   std::max(1L, std::min(remaining, ceilMilliseconds(t.idleLimit))));

  // The transfer is not in active_ yet, so nothing else would release its handle.
  if (const CURLMcode added = curl_multi_add_handle(multi_, easy); added != CURLM_OK) {
    releaseHop(t);
    complete(
        transfer, std::nullopt, t.lastResponse,
        makeTransferError(kTransferErrorUnknown, curl_multi_strerror(added), CURLE_FAILED_INIT));
    return;
  }
  active_.emplace(easy, transfer);
}

// Settles a hop that curl has finished: an error ends the task, a redirect may start another hop,
// and anything else delivers the body. The caller has already taken the transfer out of active_.
void TransferEngine::hopFinished(const TransferPtr& transfer, CURLcode result) {
  Transfer& t = *transfer;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  std::optional<std::string> redirectTarget;
  if (char* target = nullptr;
      curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
    // Copied because the text belongs to the easy handle, which releaseHop() destroys.
    redirectTarget = target;
  }
  releaseHop(t);

  HTTPResponsePtr response;
  // The status is 0 when no response arrived, as with a failed connection. A hop that failed after
  // its headers still passes the response along with the error.
  if (status > 0) {
    response = std::make_shared<const HTTPResponse>(
        HTTPResponse{t.url, status, std::move(t.responseHeaders)});
  }
  if (result != CURLE_OK) {
    ErrorPtr error;
    // The engine's own flags are looked at first, because in those cases result says only that
    // writing failed.
    if (t.bodyTooLarge) {
      error = makeTransferError(kTransferErrorDataLengthExceedsMaximum,
                                "the response body is larger than the limit of " +
                                    std::to_string(t.maximumBodyBytes) + " bytes",
                                CURLE_FILESIZE_EXCEEDED);
    } else if (t.bodyUndecodable) {
      error = makeTransferError(kTransferErrorCannotDecodeContentData,
                                "the response body cannot be decoded as its Content-Encoding says",
                                CURLE_BAD_CONTENT_ENCODING);
    } else {
      error = makeTransferError(result, t.errorBuffer);
    }
    complete(transfer, std::nullopt, response, std::move(error));
    return;
  }
  if (response && redirectTarget && isFollowableRedirect(status)) {
    followRedirect(transfer, response, *redirectTarget);
    return;
  }
  completeWithBody(transfer, response);
}

// Decides what follows a redirect response: the next hop, the redirect response itself as the
// answer, or an error.
void TransferEngine::followRedirect(const TransferPtr& transfer, const HTTPResponsePtr& response,
                                    const std::string& targetText) {
  Transfer& t = *transfer;
  const std::optional<URL> target = URL::fromString(targetText);
  // A Location that names no usable URL leaves the redirect response as the answer.
  std::optional<URL> next = target;
  if (target && t.delegate)
    next = t.delegate->willPerformHTTPRedirection(*t.session, *response, *target);
  if (!next) {
    completeWithBody(transfer, response);
    return;
  }
  if (!next->isHTTP()) {
    complete(transfer, std::nullopt, response,
             makeTransferError(kTransferErrorUnsupportedURL,
                               "redirect to unsupported URL scheme \"" + next->scheme() +
                                   "\": " + next->absoluteString(),
                               CURLE_UNSUPPORTED_PROTOCOL));
    return;
  }
  // With a maximum of 3, three redirects are followed and the fourth fails; with 0 the first one
  // fails.
  if (t.redirectsFollowed >= t.maximumRedirects) {
    complete(transfer, std::nullopt, response,
             makeTransferError(kTransferErrorTooManyRedirects,
                               "more than " + std::to_string(t.maximumRedirects) +
                                   " redirects, the last from " + t.url.absoluteString(),
                               CURLE_TOO_MANY_REDIRECTS));
    return;
  }
  ++t.redirectsFollowed;
  t.url = *next;
  t.lastResponse = response;
  startHop(transfer);
}

void TransferEngine::completeWithBody(const TransferPtr& transfer,
                                      const HTTPResponsePtr& response) {
  Transfer& t = *transfer;
  // Decoding bytes without an error does not mean the stream was whole, so its end is checked
  // here. With no decoder there were no body bytes, or curl did any decoding.
  if (t.decoder && !t.decoder->finished()) {
    complete(transfer, std::nullopt, response,
             makeTransferError(kTransferErrorCannotDecodeContentData,
                               "the compressed response body ended before its stream did",
                               CURLE_BAD_CONTENT_ENCODING));
    return;
  }
  complete(transfer, std::move(t.body), response, nullptr);
}

// Ends the tasks whose time is up. Both loops take them out of their maps first and complete them
// afterwards, so no user code runs during the walk.
void TransferEngine::expireTimedOut() {
  const auto now = SteadyClock::now();
  std::vector<TransferPtr> expiredIntercepts;
  // The deadline has to be tested before the exchange: the other way round, the first pass would
  // mark every waiting task as answered and its real answer would be refused.
  for (auto entry = intercepted_.begin(); entry != intercepted_.end();) {
    // An answer already on its way wins over the time-out.
    if (now >= entry->second->deadline && !entry->second->answered.exchange(true)) {
      expiredIntercepts.push_back(entry->second);
      entry = intercepted_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (const TransferPtr& transfer : expiredIntercepts) {
    complete(transfer, std::nullopt, nullptr,
             makeTransferError(kTransferErrorTimedOut,
                               "the request timed out: the URL interceptor did not answer within " +
                                   formatSeconds(transfer->resourceSeconds),
                               CURLE_OPERATION_TIMEDOUT));
  }
  std::vector<TransferPtr> expired;
  for (auto entry = active_.begin(); entry != active_.end();) {
    const Transfer& t = *entry->second;
    // Either limit ends the hop. With an idle limit of 60 s, a transfer whose last byte came 60 s
    // ago expires even if its deadline is far off.
    if (now >= t.deadline || now - t.lastActivity >= t.idleLimit) {
      expired.push_back(entry->second);
      entry = active_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (const TransferPtr& transfer : expired) {
    Transfer& t = *transfer;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    releaseHop(t);
    HTTPResponsePtr response;
    if (status > 0) {
      response = std::make_shared<const HTTPResponse>(
          HTTPResponse{t.url, status, std::move(t.responseHeaders)});
    }
    // When both limits have passed, the message names the whole-transfer limit.
    const std::string why =
        now >= t.deadline ? "the transfer took longer than " + formatSeconds(t.resourceSeconds)
                          : "no data arrived for " + formatSeconds(t.idleSeconds);
    complete(transfer, std::nullopt, response,
             makeTransferError(kTransferErrorTimedOut, "the request timed out: " + why,
                               CURLE_OPERATION_TIMEDOUT));
  }
}

// Gives the time until the earliest of curl's own timer, each hop's two limits and each
// interceptor's deadline. If curl asks for 200 ms and a hop goes idle in 50 ms, the result is 50;
// anything overdue gives 0.
int TransferEngine::pollTimeoutMilliseconds() {
  long wait = -1;
  curl_multi_timeout(multi_, &wait);
  // curl gives -1 when it has no timer set. The cap also keeps the result within an int.
  if (wait < 0 || wait > kIdlePollMilliseconds) wait = kIdlePollMilliseconds;
  const auto now = SteadyClock::now();
  for (const auto& [easy, transfer] : active_) {
    const auto due = std::min(transfer->deadline, transfer->lastActivity + transfer->idleLimit);
    wait = std::min(wait, due > now ? ceilMilliseconds(due - now) : 0L);
  }
  for (const auto& [key, transfer] : intercepted_) {
    const auto due = transfer->deadline;
    wait = std::min(wait, due > now ? ceilMilliseconds(due - now) : 0L);
  }
  return static_cast<int>(wait);
}

// Ends a task. It must run once per task, after the transfer has left active_ or intercepted_ and
// its hop is released. The completion comes before the delegate, and response and error are passed
// to both, so only the body is moved.
void TransferEngine::complete(const TransferPtr& transfer, std::optional<std::string> body,
                              HTTPResponsePtr response, ErrorPtr error) {
  Transfer& t = *transfer;
  if (t.completion) t.completion(std::move(body), response, error);
  if (t.delegate) t.delegate->didCompleteWithError(*t.session, response, error);

  std::shared_ptr<HTTPSessionDelegate> released;
  {
    std::lock_guard lock(mutex_);
    // The last running task takes the delegate out of the session. It is moved to a local so that
    // its destructor does not run while mutex_ is held.
    if (--t.session->activeTasks_ == 0) released = std::move(t.session->delegate_);
  }
  // Everything the task kept alive goes before it stops counting as in flight.
  t.completion = nullptr;
  t.delegate.reset();
  t.lastResponse.reset();
  released.reset();
  t.session.reset();
  --gInFlight;
}

// Frees what curl holds for the hop. The order matters: the handle leaves the multi handle, then
// it is destroyed, and only then does the list it pointed to go. Calling it again, or before a
// handle exists, does nothing harmful, as both pointers are reset to null.
void TransferEngine::releaseHop(Transfer& transfer) {
  if (transfer.easy != nullptr) {
    curl_multi_remove_handle(multi_, transfer.easy);
    curl_easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
  }
  curl_slist_free_all(transfer.headerList);
  transfer.headerList = nullptr;
}

// Runs on the worker as its last step, when stopping_ already keeps new work out of the queues.
void TransferEngine::dropAll() {
  std::deque<TransferPtr> pending;
  std::deque<std::pair<TransferPtr, InterceptedAnswer>> answers;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
    answers.swap(answers_);
  }
  // Must precede active_.clear(), because destroying a Transfer does not free its easy handle.
  for (auto& [easy, transfer] : active_) releaseHop(*transfer);
  // An answered task is still in intercepted_ or pending, and counted there.
  const std::size_t dropped = active_.size() + intercepted_.size() + pending.size();
  // With 2 active, 1 intercepted whose answer is queued and 3 pending, the count drops by 6, not
  // 7. It is lowered only after the containers are emptied.
  active_.clear();
  intercepted_.clear();
  answers.clear();
  pending.clear();
  gInFlight -= dropped;
}

}  // namespace kalvora::platform

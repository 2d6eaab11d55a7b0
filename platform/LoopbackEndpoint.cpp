#include "kalvora/platform/LoopbackEndpoint.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "kalvora/platform/Log.h"
#include "platform/LoopbackServer.h"
#include "platform/URLInterceptor.h"

namespace kalvora::platform {

namespace {

// Mappings kept; the oldest go first. A player maps each URL it opens, so this bounds memory
// in a process that plays for days, far above what one process plays at once.
constexpr std::size_t kMaximumMappings = 1024;
// Longer than any interceptor's own upstream time limits, so those decide first.
constexpr auto kLongestAnswerWait = std::chrono::seconds(180);

// Request fields that belong to the connection to the endpoint, and those that would let the
// upstream answer with less than the whole document (which an interceptor must read to answer).
constexpr std::string_view kDroppedRequestFields[] = {"Host",
                                                      "Connection",
                                                      "Keep-Alive",
                                                      "Proxy-Connection",
                                                      "Proxy-Authorization",
                                                      "TE",
                                                      "Trailer",
                                                      "Transfer-Encoding",
                                                      "Upgrade",
                                                      "Content-Length",
                                                      "Range",
                                                      "If-Range",
                                                      "If-Modified-Since",
                                                      "If-None-Match",
                                                      "If-Match",
                                                      "If-Unmodified-Since"};
// Answer fields that describe bytes other than the ones the endpoint sends.
constexpr std::string_view kDroppedAnswerFields[] = {
    "Content-Length", "Content-Encoding", "Transfer-Encoding", "Connection",
    "Keep-Alive",     "Content-MD5",      "Content-Range"};

bool sameName(std::string_view a, std::string_view b) {
  return !CaseInsensitiveLess{}(a, b) && !CaseInsensitiveLess{}(b, a);
}

template <std::size_t N>
bool listed(std::string_view name, const std::string_view (&list)[N]) {
  for (std::string_view entry : list) {
    if (sameName(name, entry)) return true;
  }
  return false;
}

// 128 random bits from the system's source, not the process's seedable one: other processes
// on the machine must not be able to guess a mapping.
std::string makeToken() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      token += kHex[word & 0xF];
      word >>= 4;
    }
  }
  return token;
}

// The last segment of the URL's path, which players may read as the file name ("master.m3u8").
std::string fileName(const URL& url) {
  const std::string& path = url.percentEncodedPath();
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "index" : name;
}

// One interceptor answer, waited for by the connection that asked.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<InterceptedAnswer> answer;
};

class Endpoint {
 public:
  static Endpoint& shared() {
    static Endpoint* endpoint = new Endpoint();  // never destroyed: its threads outlive exit
    return *endpoint;
  }

  std::optional<std::string> map(const URL& url) {
    std::lock_guard lock(mutex_);
    if (!server_) {
      server_ =
          LoopbackServer::start([this](const LoopbackRequest& request) { return answer(request); });
      if (!server_) {
        Log::write("Loopback endpoint: no port could be bound on 127.0.0.1");
        return std::nullopt;
      }
    }
    std::string token;
    if (const auto known = tokens_.find(url.absoluteString()); known != tokens_.end()) {
      token = known->second;
    } else {
      token = makeToken();
      tokens_.emplace(url.absoluteString(), token);
      urls_.emplace(token, url);
      order_.push_back(token);
      if (order_.size() > kMaximumMappings) {
        const auto oldest = urls_.find(order_.front());
        tokens_.erase(oldest->second.absoluteString());
        urls_.erase(oldest);
        order_.pop_front();
      }
    }
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + token + "/" +
           fileName(url);
  }

  std::optional<int> port() {
    std::lock_guard lock(mutex_);
    if (!server_) return std::nullopt;
    return server_->port();
  }

 private:
  std::optional<URL> lookup(std::string_view target) {
    target.remove_prefix(1);
    const std::string token(target.substr(0, target.find_first_of("/?")));
    std::lock_guard lock(mutex_);
    const auto entry = urls_.find(token);
    if (entry == urls_.end()) return std::nullopt;
    return entry->second;
  }

  LoopbackReply answer(const LoopbackRequest& request) {
    LoopbackReply reply;
    const auto url = lookup(request.target);
    if (!url) {
      reply.status = 404;
      return reply;
    }
    InterceptedRequest intercepted{*url, {}};
    for (const auto& [name, value] : request.headers) {
      if (!listed(name, kDroppedRequestFields)) intercepted.headers.emplace(name, value);
    }
    // Asked again now: the interceptor may have let go of the URL since it was mapped.
    auto interceptor = URLInterceptorRegistry::interceptorFor(intercepted);
    if (!interceptor) {
      reply.status = 404;
      return reply;
    }
    auto pending = std::make_shared<PendingAnswer>();
    interceptor->startLoading(std::move(intercepted), [pending](InterceptedAnswer answer) {
      std::lock_guard lock(pending->mutex);
      if (pending->answer) return;  // answered once already
      pending->answer = std::move(answer);
      pending->arrived.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    if (!pending->arrived.wait_for(lock, kLongestAnswerWait,
                                   [&] { return pending->answer.has_value(); })) {
      reply.status = 504;
      return reply;
    }
    const InterceptedAnswer& answer = *pending->answer;
    if (answer.error || !answer.response) {
      const auto status = answer.response ? answer.response->statusCode : 0;
      reply.status = status >= 400 && status <= 599 ? static_cast<int>(status) : 502;
      return reply;
    }
    const auto status = answer.response->statusCode;
    reply.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 502;
    for (const auto& [name, value] : answer.response->headers) {
      if (!listed(name, kDroppedAnswerFields)) reply.headers.emplace(name, value);
    }
    reply.body = answer.body.value_or("");
    return reply;
  }

  std::mutex mutex_;
  std::shared_ptr<LoopbackServer> server_;
  std::map<std::string, std::string> tokens_;  // mapped URL text → token
  std::map<std::string, URL> urls_;            // token → mapped URL
  std::deque<std::string> order_;              // tokens, oldest first
};

}  // namespace

std::optional<std::string> LoopbackEndpoint::mapPlayerURL(std::string_view url) {
  const auto parsed = URL::fromString(url);
  if (!parsed) return std::nullopt;
  if (!URLInterceptorRegistry::interceptorFor(InterceptedRequest{*parsed, {}})) return std::nullopt;
  return Endpoint::shared().map(*parsed);
}

std::optional<int> LoopbackEndpoint::port() { return Endpoint::shared().port(); }

}  // namespace kalvora::platform

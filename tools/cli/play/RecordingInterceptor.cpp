#include "tools/cli/play/RecordingInterceptor.h"

namespace kalvora::cli {

bool RecordingInterceptor::canInitWithRequest(const platform::InterceptedRequest& request) {
  // The library's own requests always carry a User-Agent (HTTPSession sets one). A player that
  // loads URLs itself asks through the loopback endpoint with no header fields at all; its
  // playlists and segments are the player's business and stay out of the recording.
  return request.url.isHTTP() && request.headers.contains("User-Agent");
}

void RecordingInterceptor::startLoading(platform::InterceptedRequest request,
                                        std::function<void(platform::InterceptedAnswer)> client) {
  auto slot = std::make_shared<Slot>();
  {
    // The slot is taken now, so that answers to one URL keep the order of their requests
    // whatever order they complete in.
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(slot);
  }
  const std::string url = request.url.absoluteString();
  if (upstream_) {
    upstream_->startLoading(
        std::move(request), [self = shared_from_this(), slot, url,
                             client = std::move(client)](platform::InterceptedAnswer answer) {
          RecordedAnswer kept = RecordedAnswer::of(url, answer.body, answer.response, answer.error);
          self->keep(slot, kept);
          client(kept.toIntercepted());
        });
    return;
  }
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  configuration.bypassInterception = true;
  // The requester's own fields (its User-Agent and Accept-Encoding among them) go upstream.
  configuration.additionalHeaders = request.headers;
  platform::HTTPSession::create(std::move(configuration))
      ->dataTask(request.url, [self = shared_from_this(), slot, url, client = std::move(client)](
                                  std::optional<std::string> body,
                                  platform::HTTPResponsePtr response, platform::ErrorPtr error) {
        RecordedAnswer kept = RecordedAnswer::of(url, body, response, error);
        self->keep(slot, kept);
        client(kept.toIntercepted());
      });
}

void RecordingInterceptor::keep(const std::shared_ptr<Slot>& slot, RecordedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  slot->answer = std::move(answer);
  slot->answered = true;
}

std::vector<RecordedAnswer> RecordingInterceptor::answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedAnswer> answers;
  for (const auto& slot : slots_) {
    if (slot->answered) answers.push_back(slot->answer);
  }
  return answers;
}

}  // namespace kalvora::cli

#include "tools/cli/play/RecordingInterceptor.h"

namespace kalvora::cli {

bool RecordingInterceptor::canInitWithRequest(const platform::InterceptedRequest& request) {
  return request.url.isHTTP();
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
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  configuration.bypassInterception = true;
  // The requester's own fields (its User-Agent and Accept-Encoding among them) go upstream.
  configuration.additionalHeaders = request.headers;
  const std::string url = request.url.absoluteString();
  platform::HTTPSession::create(std::move(configuration))
      ->dataTask(request.url, [self = shared_from_this(), slot, url, client = std::move(client)](
                                  std::optional<std::string> body,
                                  platform::HTTPResponsePtr response, platform::ErrorPtr error) {
        RecordedAnswer answer = RecordedAnswer::of(url, body, response, error);
        platform::InterceptedAnswer forLibrary = answer.toIntercepted();
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          slot->answer = std::move(answer);
          slot->answered = true;
        }
        client(std::move(forLibrary));
      });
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

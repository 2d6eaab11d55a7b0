// ContentDecoder: undoes the gzip or deflate content coding of one response body as it arrives,
// and tells whether the compressed stream came to its end. Internal to the transfer engine.
//
// libcurl's own decoding accepts a compressed stream that stops early (its length header
// matching what was sent), handing on a shorter document as if it were whole; this decoder lets
// the engine report that as a transfer error instead. One decoder per response; used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::platform {

class ContentDecoder {
 public:
  enum class Result { Ok, Corrupt, TooLarge };

  // Whether every coding that an Accept-Encoding value offers is one this decoder undoes.
  static bool decodesAll(std::string_view acceptEncoding);

  // contentEncoding: the response's Content-Encoding value, the codings in the order they were
  // applied ("gzip", "deflate, gzip"); absent or empty for none. A coding it does not know, or
  // more than four of them, makes every non-empty body Corrupt.
  explicit ContentDecoder(std::string_view contentEncoding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes the bytes and appends the result to `out`, which may not grow past `limit`.
  Result write(std::string_view data, std::string& out, std::size_t limit);
  // True when the body is complete: no compressed data at all, or streams that reached their end.
  bool finished() const;

 private:
  class Stage;
  bool supported_ = true;
  std::vector<std::unique_ptr<Stage>> stages_;  // the last coding applied first
};

}  // namespace kalvora::platform

/*
 * Undoes the codings of a response body piece by piece with zlib. The constructor turns the
 * Content-Encoding value into a chain of stages; write() passes bytes through the chain, each
 * stage's output being the next one's input, and only the last stage appends to the caller's
 * buffer. Stages keep their inflate state between calls, so the pieces must arrive in order. After
 * the last piece, finished() tells whether each stage that received data saw the end of its
 * stream.
 */
#include "platform/ContentDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace kalvora::platform {

namespace {

constexpr std::size_t kChunkBytes = 16 * 1024;
// Real servers apply one coding, rarely two; each stage holds a zlib window.
constexpr std::size_t kMaximumStages = 4;

enum class Coding { Identity, Gzip, Deflate, Unsupported };

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Coding codingFor(std::string_view name) {
  std::string coding(trim(name));
  for (char& c : coding) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (coding.empty() || coding == "identity") return Coding::Identity;
  if (coding == "gzip" || coding == "x-gzip") return Coding::Gzip;
  if (coding == "deflate") return Coding::Deflate;
  return Coding::Unsupported;
}

// Calls `each` with every item of a comma-separated header value, parameters (";q=...") cut off.
template <typename Each>
void forEachItem(std::string_view list, Each each) {
  // For "gzip;q=1.0, br" the calls are each("gzip") and each("br"); an empty value makes none.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    each(trim(item.substr(0, item.find(';'))));
  }
}

// A lone 0x1f counts as a match because the second magic byte may come with the next write;
// inflate then checks it.
bool startsAnotherGzipMember(std::string_view rest) {
  return !rest.empty() && static_cast<unsigned char>(rest[0]) == 0x1f &&
         (rest.size() == 1 || static_cast<unsigned char>(rest[1]) == 0x8b);
}

}  // namespace

// One gzip or deflate layer.
class ContentDecoder::Stage {
 public:
  explicit Stage(bool gzip) : gzip_(gzip) {
    // 16 + window bits: a gzip header and trailer around the deflate data.
    usable_ = init(gzip_ ? 16 + MAX_WBITS : MAX_WBITS);
  }
  ~Stage() {
    if (initialised_) inflateEnd(&z_);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // A new gzip member clears ended_, so a body cut off inside its second member is not finished.
  bool finished() const { return !started_ || ended_ || ignoring_; }

  Result write(std::string_view data, std::string& out, std::size_t limit) {
    if (!usable_) return Result::Corrupt;
    if (data.empty() || ignoring_) return Result::Ok;
    const bool firstBytes = !started_;
    const std::size_t outBefore = out.size();
    started_ = true;

    std::string_view rest = data;
    char chunk[kChunkBytes];
    while (!rest.empty()) {
      if (ended_) {
        // Concatenated gzip members make one body; anything else after the end is ignored, as
        // decoders commonly do.
        if (!gzip_ || !startsAnotherGzipMember(rest)) {
          ignoring_ = true;
          return Result::Ok;
        }
        if (inflateReset(&z_) != Z_OK) return Result::Corrupt;
        ended_ = false;
      }
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      // Capped at 1 GiB so that the size fits zlib's uInt; the outer loop offers the remainder.
      z_.avail_in = static_cast<uInt>(std::min<std::size_t>(rest.size(), 1u << 30));
      const uInt offered = z_.avail_in;
      int status = Z_OK;
      // A full chunk means inflate may hold more output, so it is called again even with no input
      // left.
      do {
        z_.next_out = reinterpret_cast<Bytef*>(chunk);
        z_.avail_out = sizeof chunk;
        status = inflate(&z_, Z_NO_FLUSH);
        const std::size_t produced = sizeof chunk - z_.avail_out;
        // The inner min keeps the subtraction from wrapping when `out` is already past the limit:
        // with limit 100 and 120 bytes held, 0 are left. The check comes before the append, so a
        // chunk that does not fit is not added.
        if (produced > limit - std::min(limit, out.size())) return Result::TooLarge;
        out.append(chunk, produced);
      } while (status == Z_OK && z_.avail_out == 0);

      // Some servers send "deflate" without its zlib wrapper.
      if (status == Z_DATA_ERROR && !gzip_ && firstBytes && !triedRaw_ && out.size() == outBefore) {
        // Starting over works only because nothing was appended and all input so far is in `data`;
        // bytes from earlier writes are not kept.
        triedRaw_ = true;
        if (!init(-MAX_WBITS)) return Result::Corrupt;
        rest = data;
        continue;
      }
      // Z_BUF_ERROR is no failure here: it comes when the last output exactly filled the chunk and
      // the extra call found nothing to do.
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return Result::Corrupt;
      }
      const std::size_t consumed = offered - z_.avail_in;
      rest.remove_prefix(consumed);
      if (!ended_ && consumed == 0) return Result::Corrupt;  // no progress would ever come
    }
    return Result::Ok;
  }

 private:
  bool init(int windowBits) {
    // Frees the previous zlib state before a retry. After a failed init, initialised_ is false and
    // the destructor skips inflateEnd.
    if (initialised_) inflateEnd(&z_);
    z_ = z_stream{};
    initialised_ = inflateInit2(&z_, windowBits) == Z_OK;
    return initialised_;
  }

  bool gzip_;
  z_stream z_{};
  bool initialised_ = false;
  bool usable_ = false;
  bool started_ = false;   // compressed bytes have arrived
  bool ended_ = false;     // the last stream reached its end
  bool ignoring_ = false;  // what follows a finished stream is not another member: dropped
  bool triedRaw_ = false;
};

bool ContentDecoder::decodesAll(std::string_view acceptEncoding) {
  bool all = true;
  forEachItem(acceptEncoding, [&all](std::string_view item) {
    all = all && (item.empty() || codingFor(item) != Coding::Unsupported);
  });
  return all;
}

ContentDecoder::ContentDecoder(std::string_view contentEncoding) {
  forEachItem(contentEncoding, [this](std::string_view item) {
    switch (codingFor(item)) {
      case Coding::Identity:
        break;
      case Coding::Gzip:
      case Coding::Deflate:
        if (stages_.size() == kMaximumStages) {
          supported_ = false;
        } else {
          // Inserted in front because the last coding applied must be undone first: "deflate,
          // gzip" gives a gzip stage, then a deflate stage.
          stages_.insert(stages_.begin(), std::make_unique<Stage>(codingFor(item) == Coding::Gzip));
        }
        break;
      case Coding::Unsupported:
        supported_ = false;
        break;
    }
  });
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Result ContentDecoder::write(std::string_view data, std::string& out,
                                             std::size_t limit) {
  // Checked before supported_, so an empty body passes whatever its coding.
  if (data.empty()) return Result::Ok;
  if (!supported_) return Result::Corrupt;
  if (stages_.empty()) {
    if (data.size() > limit - std::min(limit, out.size())) return Result::TooLarge;
    out.append(data);
    return Result::Ok;
  }
  // Each inner layer is bounded by the same limit, so nested bombs stop as early as plain ones.
  std::string input(data);
  for (std::size_t i = 0; i + 1 < stages_.size(); ++i) {
    std::string decoded;
    if (const Result result = stages_[i]->write(input, decoded, limit); result != Result::Ok) {
      return result;
    }
    input.swap(decoded);
  }
  // The stages before may have yielded nothing yet; the last one takes empty input without
  // counting as started.
  return stages_.back()->write(input, out, limit);
}

bool ContentDecoder::finished() const {
  return std::all_of(stages_.begin(), stages_.end(),
                     [](const std::unique_ptr<Stage>& stage) { return stage->finished(); });
}

}  // namespace kalvora::platform

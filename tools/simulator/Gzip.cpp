/*
 * Turns a whole string into a gzip stream in a single zlib pass, and reads Accept-Encoding values
 * to tell whether gzip is admitted. The parser cuts the value at commas into entries, and each
 * entry at its first semicolon into a coding, compared in lower case, and parameters, from which
 * quality() takes the q value. The two public functions share no state.
 */
#include "tools/simulator/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace kalvora::simulator {

namespace {

std::string_view trim(std::string_view text) {
  // The cast matters: std::isspace is undefined for negative char values.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The q value of one Accept-Encoding entry's parameters; 1 when there is none.
double quality(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = trim(parameters.substr(0, semicolon));
    // A bare "q=" is passed over as if absent; a value that strtod() cannot read gives 0, which
    // refuses the coding.
    if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        parameter[1] == '=') {
      return std::strtod(std::string(parameter.substr(2)).c_str(), nullptr);
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return 1.0;
}

}  // namespace

std::string gzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("zlib could not start a gzip stream");
  }
  // deflateBound() is the worst case for these settings, so one deflate() call with Z_FINISH has
  // room to complete.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // The stream is released before the result is checked, so the throw below does not leak it.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not finish a gzip stream");
  return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  // An explicit gzip entry wins over "*", so "gzip;q=0, *" refuses gzip.
  std::optional<double> gzip;
  std::optional<double> any;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const std::string_view entry = acceptEncoding.substr(0, comma);
    const std::size_t semicolon = entry.find(';');
    const std::string coding = lower(trim(entry.substr(0, semicolon)));
    const double q =
        semicolon == std::string_view::npos ? 1.0 : quality(entry.substr(semicolon + 1));
    if (coding == "gzip" || coding == "x-gzip") {
      // The highest of several gzip entries counts: "gzip;q=0, x-gzip;q=0.5" gives 0.5 and is
      // accepted.
      gzip = std::max(gzip.value_or(0.0), q);
    } else if (coding == "*") {
      any = q;
    }
    if (comma == std::string_view::npos) break;
    acceptEncoding.remove_prefix(comma + 1);
  }
  // An empty value, or one such as "br, deflate", leaves both absent and is refused.
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

}  // namespace kalvora::simulator

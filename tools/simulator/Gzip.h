// Gzip: compression of the simulator's answers for requests that accept it.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kalvora::simulator {

// The bytes as a gzip stream (header and trailer included).
std::string gzipCompress(std::string_view data);
// Whether an Accept-Encoding value admits gzip: a "gzip" (or "x-gzip") or "*" entry whose
// quality is not 0.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace kalvora::simulator

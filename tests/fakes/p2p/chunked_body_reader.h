#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace lk::fakes::p2p {

// Reads the rest of a response body in 64 KiB pieces, never holding it whole; each
// piece goes to onChunk with its offset. Returns the number of bytes, or throws.
template <class Stream>
uint64_t readBodyInChunks(Stream& s, boost::beast::flat_buffer& buf,
                          boost::beast::http::response_parser<boost::beast::http::buffer_body>& parser,
                          const std::function<void(const char*, size_t, uint64_t)>& onChunk = nullptr) {
  namespace http = boost::beast::http;
  std::vector<char> chunk(1 << 16);
  uint64_t got = 0;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    boost::system::error_code ec;
    http::read(s, buf, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw boost::system::system_error(ec);
    const size_t n = chunk.size() - parser.get().body().size;
    if (onChunk) onChunk(chunk.data(), n, got);
    got += n;
  }
  return got;
}

}  // namespace lk::fakes::p2p

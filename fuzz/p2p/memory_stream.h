#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "network/tcp_conn.h"

namespace lkp::fuzz {

// A blocking stream over bytes in memory, shaped like lkp::TcpConn (Beast's
// synchronous stream concepts, the read tap): a read hands out at most `piece`
// bytes, as a socket hands out what has arrived, then end of stream; writes are
// kept.
class MemoryStream {
public:
  using executor_type = boost::asio::io_context::executor_type;

  MemoryStream(std::string script, size_t piece) : script_(std::move(script)), piece_(std::max<size_t>(piece, 1)) {}

  executor_type get_executor() {
    static boost::asio::io_context ioc;
    return ioc.get_executor();
  }
  // Runs once, before the first read, with what was written by then: lets the
  // script answer what the other side said (a handshake key).
  void beforeFirstRead(std::function<void(std::string& script, const std::string& written)> fn) {
    beforeFirstRead_ = std::move(fn);
  }
  // As TcpConn's: the product's ReadTap decides how much a read may take.
  void setReadTap(std::string* tap) { tap_ = lkp::ReadTap(tap); }
  const std::string& written() const { return written_; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    if (beforeFirstRead_) {
      beforeFirstRead_(script_, written_);
      beforeFirstRead_ = nullptr;
    }
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      if (at_ == script_.size()) {
        ec = boost::asio::error::eof;
        return 0;
      }
      const size_t n = std::min({tap_.allowed(b.size()), piece_, script_.size() - at_});
      std::copy_n(script_.data() + at_, n, static_cast<char*>(b.data()));
      at_ += n;
      tap_.took(b.data(), n);
      ec = {};
      return n;
    }
    ec = {};
    return 0;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      if (written_.size() < (1u << 20)) written_.append(static_cast<const char*>(b.data()), b.size());
      return b.size();
    }
    return 0;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    return write_some(buffers, ec);
  }

private:
  std::string script_;
  size_t piece_;
  size_t at_ = 0;
  std::string written_;
  lkp::ReadTap tap_;
  std::function<void(std::string&, const std::string&)> beforeFirstRead_;
};

inline void teardown(boost::beast::role_type, MemoryStream&, boost::system::error_code& ec) { ec = {}; }
template <class TeardownHandler>
void async_teardown(boost::beast::role_type, MemoryStream&, TeardownHandler&& handler) {
  handler(boost::system::error_code{});
}

// The read size the first input byte picks: single bytes up to whole inputs.
inline size_t pieceFor(uint8_t selector) {
  static const size_t sizes[] = {1, 2, 3, 7, 64, 511, 4096, 1 << 20};
  return sizes[selector % 8];
}

}  // namespace lkp::fuzz

/*
 * Serves generated bodies of a requested length on a loopback port, with one thread per connection
 * and several requests per connection. The accept thread records each descriptor in fds_ and each
 * thread in threads_ under mutex_. The destructor shuts those descriptors down to end blocking
 * calls, then joins the threads.
 */
#include "fake_nas_tcp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>
#include <string>

#include "fake_nas_peer.h"

namespace lk::fakes::p2p {

namespace http = boost::beast::http;

FakeNasTcp::FakeNasTcp() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays zero from the initialisation, so the kernel picks a free one and getsockname
  // reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("fake nas tcp: listen failed");
  port_ = ntohs(a.sin_port);
  accept_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      // Checked under the lock the destructor takes to set it: a connection is either in fds_
      // before the shutdown sweep or closed here.
      if (stop_) {
        ::close(fd);
        return;
      }
      fds_.insert(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

FakeNasTcp::~FakeNasTcp() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined first because only this thread adds to threads_; afterwards the vector can be walked
  // without the lock, which the serving threads still need to leave fds_.
  accept_.join();
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
}

void FakeNasTcp::serve(int fd) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket sock(ioc, boost::asio::ip::tcp::v4(), fd);
  boost::beast::flat_buffer buf;
  std::vector<char> block(65536);
  // The block is sent over and over, so offset 70000 of a body carries fakeBodyByte(4464).
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(fakeBodyByte(i));
  for (;;) {
    boost::system::error_code ec;
    http::request<http::empty_body> req;
    http::read(sock, buf, req, ec);
    if (ec) break;
    const std::string target(req.target());
    uint64_t total = 0;
    if (auto at = target.find("bytes="); at != std::string::npos) total = std::stoull(target.substr(at + 6));
    http::response<http::buffer_body> res{http::status::ok, 11};
    res.content_length(total);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> sr{res};
    http::write_header(sock, sr, ec);
    for (uint64_t sent = 0; !ec && sent < total;) {
      // A total of 100000 goes out as 65536 and then 34464 bytes.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), total - sent));
      res.body().data = block.data();
      res.body().size = n;
      http::write(sock, sr, ec);
      // need_buffer only says that the serializer has used up this block and wants the next.
      if (ec == http::error::need_buffer) ec = {};
      sent += n;
    }
    if (ec) break;
    res.body().data = nullptr;
    // Ends the message, so that the connection can carry another request.
    res.body().more = false;
    http::write(sock, sr, ec);
    if (ec) break;
  }
  {
    std::lock_guard lock(mutex_);
    // Removed before the close, so the destructor cannot shut down a descriptor number that has
    // since been reused.
    fds_.erase(fd);
  }
  boost::system::error_code ec;
  sock.close(ec);
}

}  // namespace lk::fakes::p2p

#include "core/http/tcp_low_delay.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeHttpServer;
namespace fk = lk::fakes;

// This process's TCP sockets whose far end is the given loopback port: the client's
// side of its connections to a server of the test.
std::vector<int> socketsConnectedTo(uint16_t port) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) continue;
    if (ntohs(peer.sin_port) == port) found.push_back(fd);
  }
  return found;
}

int noDelayOf(int fd) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return -1;
  return value;
}

// Qt writes a request's headers and each 32 KiB body piece apart; with Nagle on, a
// short write waits for the server's delayed ACK whenever bytes are unacknowledged.
TEST(TcpLowDelayTest, EveryConnectionOfTheClientSendsWithoutNagle) {
  struct Case {
    const char* name;
    bool tls;
    // A host name makes Qt's network thread run a host lookup, whose result object
    // takes any queued call posted to it for its answer.
    bool byName;
  };
  for (const Case& c : {Case{"plain", false, false}, Case{"tls", true, false}, Case{"by host name", false, true}}) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(FakeHttpServer::Options{.tls = c.tls});
    server.route("*", "/api/v1/body", [](const fk::HttpRequest& r) {
      return fk::HttpResponse::json(200, {{"length", r.body.size()}});
    });
    test::VirtualTimerSource timers;
    HttpClientOptions options;
    options.baseUrl = QUrl(QString::fromStdString(server.baseUrl()));
    if (c.byName) options.baseUrl.setHost(QStringLiteral("localhost"));
    if (c.tls) options.caCertificates = fakes::testCaCertificates();
    auto client = HttpClient::create(options, timers);

    // Two requests at once open two connections; the body goes as a stream.
    auto device = std::make_shared<QBuffer>();
    device->setData(QByteArray(300000, 'z'));
    device->open(QIODevice::ReadOnly);
    test::Started<HttpResponse> upload(
        client->fetch(HttpRequest::put("/api/v1/body", HttpBody::fromStream(device, 300000))));
    test::Started<HttpResponse> small(client->fetch(HttpRequest::get("/api/v1/body")));
    ASSERT_TRUE(test::waitUntil([&] { return upload.done() && small.done(); }));
    EXPECT_EQ(upload.result().json["length"].toInt(), 300000);
    EXPECT_EQ(small.result().status, 200);

    // The connections stay open for the next request (keep-alive).
    const std::vector<int> sockets = socketsConnectedTo(server.port());
    ASSERT_FALSE(sockets.empty());
    for (int fd : sockets) EXPECT_EQ(noDelayOf(fd), 1) << "socket " << fd;
  }
}

}  // namespace
}  // namespace lk

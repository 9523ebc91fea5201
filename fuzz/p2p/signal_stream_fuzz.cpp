// What the signalling service sends on the answer stream, read by a WebSocket
// client set up as WsConn sets it up (the message bound of SignalClient): the
// upgrade answer, then frames, each whole message going through
// answerFromMessage as the stream does. "@ACCEPT@" in the input stands for the
// accept value of the key the client sent, so the fuzzer can get past the
// handshake (upgradeToWebSocket, as dialWebSocket does). The status it reads
// from a refused upgrade must be the one Beast parsed.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include <cstdlib>
#include <string>

#include "memory_stream.h"
#include "network/http_client.h"
#include "p2p/signal_client.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

void answerHandshake(std::string& script, const std::string& written) {
  const std::string field = "Sec-WebSocket-Key: ";
  const auto at = written.find(field);
  if (at == std::string::npos) return;
  const auto end = written.find("\r\n", at);
  websocket::detail::sec_ws_accept_type accept;
  websocket::detail::make_sec_ws_accept(accept, written.substr(at + field.size(), end - at - field.size()));
  const std::string placeholder = "@ACCEPT@";
  for (auto p = script.find(placeholder); p != std::string::npos; p = script.find(placeholder, p + accept.size()))
    script.replace(p, placeholder.size(), accept.data(), accept.size());
}

// The status Beast reads from the head of a refused upgrade; 0 when the head
// is not whole.
int statusBeastRead(const std::string& head) {
  http::response_parser<http::string_body> parser;
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  return !ec && parser.is_header_done() ? static_cast<int>(parser.get().result_int()) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string script(reinterpret_cast<const char*>(data) + 1, size - 1);
  lkp::fuzz::MemoryStream stream(script, lkp::fuzz::pieceFor(data[0]));
  stream.beforeFirstRead([&script](std::string& toRead, const std::string& written) {
    answerHandshake(toRead, written);
    script = toRead;
  });
  websocket::stream<lkp::fuzz::MemoryStream&> ws(stream);
  ws.read_message_max(lkp::SignalClient::kMessageLimit);

  boost::system::error_code ec;
  const int status = lkp::upgradeToWebSocket(stream, ws, "127.0.0.1:7443", "/v1/signal/KEY/ws?role=client&sid=SID", ec);
  if (status < 0 || status > 999) std::abort();
  if (ec) {
    // The head Beast read is the start of what the service sent.
    if (ec == websocket::error::upgrade_declined && status != 0 && status != statusBeastRead(script)) std::abort();
    return 0;
  }
  if (status != 101) std::abort();

  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) break;
    if (buffer.size() > lkp::SignalClient::kMessageLimit) std::abort();
    (void)lkp::answerFromMessage(beast::buffers_to_string(buffer.data()));
  }
  return 0;
}

#pragma once

namespace lk {

// Turns Nagle's algorithm off (TCP_NODELAY) on every TCP connection that Qt's
// network threads make for QNetworkAccessManager from now on. Qt 6.4 writes a
// request's headers and each 32 KiB piece of its body separately and offers no switch
// for the option: with Nagle on, a short write waits for the server's delayed ACK
// (40 ms) whenever earlier bytes are unacknowledged. Idempotent; call before the
// first request (HttpClient does).
void enableTcpLowDelayForHttpConnections();

}  // namespace lk

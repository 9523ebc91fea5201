#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

// The fakes' test CA as Qt certificates, for clients that must trust the TLS fakes.
inline QList<QSslCertificate> testCaCertificates() {
  return QSslCertificate::fromData(QByteArray::fromStdString(FakeHttpServer::testCaPem()), QSsl::Pem);
}

}  // namespace lk::fakes

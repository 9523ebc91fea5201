/*
 * Lets a test make an HTTP request as if it were synchronous and read the outcome from a plain
 * value. The URL overload builds a request with a timeout and passes it to the main overload,
 * which sends it, waits and copies the result out of the reply. For TLS against the fakes, pass a
 * request through trustingTestCa first.
 */
#pragma once

// Client side of the fakes' own tests: one blocking request through
// QNetworkAccessManager, spinning the Qt event loop until it ends.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"
#include "support/test_support.h"

namespace lk::fakes::test {

struct Fetched {
  int status = 0;  // 0 when no answer arrived
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray body;
  // Malformed text gives a discarded value instead of throwing.
  nlohmann::json json() const { return nlohmann::json::parse(body.toStdString(), nullptr, false); }
  std::string text() const { return body.toStdString(); }
};

inline QNetworkRequest requestFor(const std::string& url, int timeoutMs = 5000) {
  QNetworkRequest req(QUrl(QString::fromStdString(url)));
  req.setTransferTimeout(timeoutMs);
  return req;
}

// A request that trusts the fakes' test CA (and only it).
inline QNetworkRequest trustingTestCa(QNetworkRequest req) {
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  // This replaces the default authorities instead of adding to them.
  conf.setCaCertificates(fakes::testCaCertificates());
  req.setSslConfiguration(conf);
  return req;
}

inline Fetched fetch(QNetworkAccessManager& nam, const QNetworkRequest& req, const QByteArray& method = "GET",
                     const QByteArray& body = {}) {
  QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
  lk::test::waitUntil([&] { return reply->isFinished(); }, 20000);
  Fetched f;
  // Without an HTTP answer the attribute is an invalid QVariant, which converts to 0.
  f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  f.error = reply->error();
  f.body = reply->readAll();
  // Status, error and body are copied out first; the reply itself is deleted later, from the event
  // loop.
  reply->deleteLater();
  return f;
}

inline Fetched fetch(QNetworkAccessManager& nam, const std::string& url, const QByteArray& method = "GET",
                     const QByteArray& body = {}) {
  QNetworkRequest req = requestFor(url);
  // The type is set only with a body, and anything sent through this overload is labelled JSON.
  if (!body.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  return fetch(nam, req, method, body);
}

}  // namespace lk::fakes::test

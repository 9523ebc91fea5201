#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

namespace lk {

class HttpClient;

// A text preview reads the first mebibyte of the file and no more.
inline constexpr qint64 kShareTextMaxBytes = 1024 * 1024;

// The preview's bytes as UTF-8: an invalid or cut sequence (the cut at the bound may
// fall inside a character) becomes U+FFFD, never a failure.
QString decodeShareText(QByteArrayView bytes);

// GETs the first kShareTextMaxBytes of the address with a Range header through the
// given client (a plain one: no interceptors, no credentials). A server that ignores
// the Range is read no further than the bound, and the transfer ends there. No body
// (an empty file answers 416 to the Range): the empty text. Failures (HttpFailure) reach the caller.
QCoro::Task<QString> fetchShareText(std::shared_ptr<HttpClient> client, QString address);

}  // namespace lk

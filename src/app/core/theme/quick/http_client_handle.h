#pragma once

#include <QObject>
#include <QQmlEngine>

#include <memory>

namespace lk {

class HttpClient;

// A NAS HTTP client handed to QML (the session client of another NAS of the
// account, for its pictures); made in C++ only.
class HttpClientHandle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made in C++")

public:
  explicit HttpClientHandle(std::shared_ptr<HttpClient> client, QObject* parent = nullptr)
      : QObject(parent), client_(std::move(client)) {}
  std::shared_ptr<HttpClient> client() const { return client_; }

private:
  std::shared_ptr<HttpClient> client_;
};

}  // namespace lk

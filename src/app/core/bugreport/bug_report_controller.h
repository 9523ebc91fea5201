#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace lk {

class BreadcrumbTrail;
class LogBuffer;
class Outbox;
class ReportSink;
class SignalRegistry;

// The reporter's interface as far as it exists: what the report sheet will work
// with, and the requests to open it (the shake, the pull tab), counted until the
// sheet lands.
class BugReportController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int openRequests READ openRequests NOTIFY openRequested)
public:
  struct Deps {
    std::shared_ptr<ReportSink> fileShare;
    std::shared_ptr<LogBuffer> logBuffer;
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<SignalRegistry> registry;
    std::function<QString()> appSupportDir;
    std::shared_ptr<BreadcrumbTrail> trail;
  };

  explicit BugReportController(Deps deps, QObject* parent = nullptr) : QObject(parent), deps_(std::move(deps)) {}

  const Deps& deps() const { return deps_; }
  int openRequests() const { return openRequests_; }

  Q_INVOKABLE void requestOpen() {
    ++openRequests_;
    emit openRequested();
  }

signals:
  void openRequested();

private:
  Deps deps_;
  int openRequests_ = 0;
};

}  // namespace lk

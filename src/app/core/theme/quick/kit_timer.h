#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <memory>

namespace lk {

class Timer;
class TimerSource;

// A single-shot timer for kit components on the application's TimerSource (the
// one KitServices holds), so tests drive it on virtual time; stops when destroyed.
class KitTimer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
  explicit KitTimer(QObject* parent = nullptr);
  ~KitTimer() override;

  int interval() const { return interval_; }
  void setInterval(int ms);
  bool running() const;

  // (Re)starts the count from now.
  Q_INVOKABLE void start();
  Q_INVOKABLE void stop();

signals:
  void intervalChanged();
  void runningChanged();
  void triggered();

private:
  int interval_ = 0;
  // The source outlives the timer that runs on it.
  std::shared_ptr<TimerSource> source_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace lk

#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace lk {

class KitServices;
class Timer;
class TimerSource;

// The connection banner's notice: chosen from the kit's connection state on every
// build (each published state), shown until its hide timer fires. Only a change of
// text restarts the timer, so a notice that hid itself stays hidden while the same
// state keeps coming, and shows again after another text came in between.
class ConnectionBannerState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // The developer gallery's fixed state instead of the kit's: { transport
  // ("customDomain", "cloudflare", "lan"...), baseUrl, directFailed, verifying }.
  Q_PROPERTY(QVariantMap sample READ sample WRITE setSample NOTIFY changed)

public:
  explicit ConnectionBannerState(QObject* parent = nullptr);
  ~ConnectionBannerState() override;

  QString text() const { return text_; }
  QString icon() const { return icon_; }
  bool shown() const { return !text_.isEmpty() && !dismissed_; }
  QVariantMap sample() const { return sample_; }
  void setSample(const QVariantMap& sample);

  void classBegin() override {}
  void componentComplete() override;

signals:
  void changed();

private:
  void rebuild();

  KitServices* kit_ = nullptr;
  QVariantMap sample_;
  QString text_;
  QString icon_;
  std::optional<QString> shownText_;
  bool dismissed_ = false;
  std::shared_ptr<TimerSource> source_;
  std::unique_ptr<Timer> hideTimer_;
};

}  // namespace lk

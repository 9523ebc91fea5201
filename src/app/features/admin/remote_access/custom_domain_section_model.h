#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class SettingsController;
class SettingsRepository;

// What the custom-domain section reads, each asked at its use.
struct CustomDomainSectionDeps {
  std::function<SettingsController*()> settings;
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  TimerSource* timers = nullptr;  // outlives the model
};

// The text for a failed domain test by its code, else the NAS's message.
QString customDomainTestErrorText(const QString& code, const QString& message);
// The DNS card's port line: every LAN address of the NAS, or the wait text without one.
QString portForwardText(const QStringList& lanAddresses);

// The custom-domain section: its two fields (filled once, from the settings), what the
// NAS's connection profile says of the domain (addresses, health, certificate expiry),
// the test, the activate/save/disable routine and the status poll while the domain
// is on but not yet live.
class CustomDomainSectionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString domain READ domain WRITE setDomain NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(bool domainBlank READ domainBlank NOTIFY changed)
  Q_PROPERTY(QString dnsText READ dnsText NOTIFY changed)
  Q_PROPERTY(QString portText READ portText NOTIFY changed)
  Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
  Q_PROPERTY(QString liveText READ liveText NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(bool testPassed READ testPassed NOTIFY changed)
  Q_PROPERTY(QString testError READ testError NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)

public:
  static constexpr qint64 kPollIntervalMs = 7000;
  static constexpr int kPollReads = 17;

  explicit CustomDomainSectionModel(CustomDomainSectionDeps deps, QObject* parent = nullptr);
  ~CustomDomainSectionModel() override;

  QString domain() const { return domain_; }
  void setDomain(const QString& domain);
  QString email() const { return email_; }
  void setEmail(const QString& email);
  bool domainBlank() const { return domain_.trimmed().isEmpty(); }
  QString dnsText() const;
  QString portText() const { return portForwardText(lan_); }
  bool healthy() const { return healthy_; }
  // The live banner's text; empty unless healthy with a known expiry.
  QString liveText() const;
  bool testing() const { return testing_; }
  bool testPassed() const { return testPassed_; }
  QString testError() const { return testError_.value_or(QString()); }
  bool saving() const { return saving_; }
  QStringList lanAddresses() const { return lan_; }
  bool polling() const { return pollTimer_.isActive() || pollReadsRunning_ > 0; }
  int pollReads() const { return pollReads_; }

  Q_INVOKABLE void test();
  // Activate and Save (on) or Disable (off, once the question was answered yes).
  Q_INVOKABLE void save(bool enabled);
  // The e-mail field's done: activates unless the domain is blank or a save runs.
  Q_INVOKABLE void submitEmail();

  QCoro::Task<void> runTest();
  QCoro::Task<void> runSave(bool enabled);

signals:
  void changed();

private:
  QCoro::Task<void> start(bool enabledAtCreation);
  QCoro::Task<void> loadProfile();
  QCoro::Task<void> pollRead(std::uint64_t poll);
  void startPoll();
  void stopPoll();
  void armPoll(std::uint64_t poll);

  CustomDomainSectionDeps deps_;
  QString domain_;
  QString email_;
  QStringList lan_;
  bool healthy_ = false;
  std::optional<QDateTime> certExpiry_;
  bool testing_ = false;
  bool testPassed_ = false;
  std::optional<QString> testError_;
  bool saving_ = false;
  // The poll: one read at a time, the next armed only once the previous one ended (a
  // periodic tick would start reads over a slow one, and an older answer could land
  // last). A new poll (or a stop) makes reads of the old one end without re-arming.
  Timer pollTimer_;
  std::uint64_t poll_ = 0;
  int pollReads_ = 0;
  int pollReadsRunning_ = 0;
  std::uint64_t profileReadsStarted_ = 0;
  std::uint64_t profileReadShown_ = 0;
  TaskScope scope_;  // last
};

}  // namespace lk

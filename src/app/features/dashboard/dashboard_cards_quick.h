#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace lk {

// The dashboard cards' rules for QML (DashboardCards.rowChip(...)): the components
// take the records the screen hands down (nasSummaryToQml, nasDetailsToQml) and ask
// here for what they draw, so that the rules live and are tested in C++.
class DashboardCards : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
public:
  using QObject::QObject;

  // { chip, label, tone } or null; transport and link by name ("lan", "wifi"), "" none.
  Q_INVOKABLE QVariant connChip(const QVariantMap& summary, const QString& liveTransport, const QString& link,
                                const QString& activeDeviceId) const;
  // { kind, label, tone } or null.
  Q_INVOKABLE QVariant rowChip(const QVariantMap& summary, const QString& liveTransport, const QString& link,
                               const QString& activeDeviceId) const;
  // details: a record or null.
  Q_INVOKABLE QString rowSubtitle(const QVariantMap& summary, const QVariant& details) const;
  // The kit's DeviceCard map of one NAS.
  Q_INVOKABLE QVariantMap deviceCard(const QVariantMap& summary, const QVariant& details, const QString& liveTransport,
                                     const QString& link, const QString& activeDeviceId) const;
  // { page, target, animate }.
  Q_INVOKABLE QVariantMap scrollerSnap(double offset, int count, double maxOffset) const;
  Q_INVOKABLE double scrollerPage() const;
  // { fraction (null when unknown), percent, sizeLine, statusLabel, statusLine, status }.
  Q_INVOKABLE QVariantMap diskRow(const QVariantMap& disk, bool narrow) const;
  // { status, fraction, centerText, usedText, capacityText, drives: [{ label, fraction, usageText }] }.
  Q_INVOKABLE QVariantMap storageHero(const QVariantList& disks, bool detailsKnown, bool online, bool probed,
                                      bool appOnly) const;
  Q_INVOKABLE QString formatBytes(double bytes) const;
};

}  // namespace lk

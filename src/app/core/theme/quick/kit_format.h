#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QSizeF>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace lk {

// The kit's C++ rules for QML (KitFormat.drivesHealthyLabel(...)), so components do
// not repeat them in JavaScript. Colours that follow the theme are answered by role
// name ("error" of Theme.colors, the rest of Theme.status) so bindings track the theme.
class KitFormat : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KitFormat)
  QML_SINGLETON

public:
  explicit KitFormat(QObject* parent = nullptr) : QObject(parent) {}

  // Figures.
  Q_INVOKABLE QString usageFillRole(double level) const;
  Q_INVOKABLE QString drivesHealthyLabel(int healthy, int total, int unknown) const;
  Q_INVOKABLE QColor temperatureColor(double celsius) const;
  Q_INVOKABLE QString temperatureText(double celsius) const;
  Q_INVOKABLE QString percentText(double fraction) const;
  Q_INVOKABLE bool spaceFits(double neededBytes, double freeBytes) const;
  Q_INVOKABLE QString spaceSummaryText(double neededBytes, double freeBytes, const QString& destination,
                                       int unknownSizeCount) const;

  // Device card.
  Q_INVOKABLE QString connectionMethodLabel(int method) const;
  Q_INVOKABLE QVariantList deviceCardGradient(bool online, int method) const;
  // A shadow set of Theme.shadows: "hero", "relay", "direct" or "offline".
  Q_INVOKABLE QString deviceCardShadow(bool online, int method) const;
  Q_INVOKABLE QColor heroTrack() const;

  // Rows.
  Q_INVOKABLE QString notificationGlyph(int tone) const;
  Q_INVOKABLE QString destinationNoticeText(const QStringList& viewers) const;
  // The BackupRowState of a backup record's `state` text.
  Q_INVOKABLE int backupRowState(const QString& text) const;
  // label, glyph and colour role ("success", "onSurfaceVariant", "error").
  Q_INVOKABLE QVariantMap backupRowLook(int state) const;
  // `lastRunAt` is the record's time text as carried (ISO 8601); empty: none.
  Q_INVOKABLE QString backupStatusLine(int state, const QString& lastRunAt) const;

  // Overlays and inputs.
  // shown, picture {x, y, width, height}, mark {x, y, width, height}.
  Q_INVOKABLE QVariantMap studioMark(double imageWidth, double imageHeight, double boxWidth, double boxHeight) const;
  Q_INVOKABLE QString otpDigits(const QString& text, int length) const;
  Q_INVOKABLE int otpActiveBox(int textLength, int length, bool enabled, bool focused) const;
};

}  // namespace lk

/*
 * Turns the notification settings held by the settings controller into maps for the card, and
 * sends switch changes back to it. Reads go through master() and rows(), which ask for the current
 * controller each time because it can be replaced. Writes start a controller task in scope_ and
 * change nothing here; the new values arrive when the watch emits changed() and the properties are
 * read again.
 */
#include "features/settings/profile/notification_prefs_card_model.h"

#include <array>
#include <utility>

#include "features/settings/settings_controller.h"

namespace lk {

namespace {

// Joined to kNotificationEventDefaults by eventType. That table decides which rows exist and their
// order; this one only supplies the text.
struct EventLabel {
  const char* eventType;
  const char* label;
};
constexpr std::array<EventLabel, 8> kLabels = {{
    {"drive_alert", "Drive alerts"},
    {"storage_warning", "Storage warnings"},
    {"share_access", "Share access"},
    {"sync_conflict", "Sync conflicts"},
    {"trash.rescue_e2ee", "Encrypted items kept"},
    {"backup_result", "Backup results"},
    {"report", "Usage reports"},
    {"update_network", "Update alerts"},
}};

QVariantMap pairMap(const NotificationPrefs& prefs) {
  return {{QStringLiteral("emailEnabled"), prefs.emailEnabled}, {QStringLiteral("pushEnabled"), prefs.pushEnabled}};
}

// Gives a value only for the channel that was switched. For "push" the email flag comes out empty
// and the push flag filled, so the other setting is left out of the request.
std::optional<bool> flagFor(const QString& channel, const QString& wanted, bool enabled) {
  return channel == wanted ? std::optional<bool>(enabled) : std::nullopt;
}

}  // namespace

NotificationPrefsCardModel::NotificationPrefsCardModel(SettingsAccess settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  if (settings_.watch) settings_.watch(this, [this] { emit changed(); });
}

NotificationPrefsCardModel::~NotificationPrefsCardModel() = default;

QString NotificationPrefsCardModel::labelOf(const QString& eventType) {
  for (const EventLabel& entry : kLabels)
    if (eventType == QLatin1String(entry.eventType)) return QString::fromLatin1(entry.label);
  return eventType;
}

NotificationPrefs NotificationPrefsCardModel::pairOf(const NotificationPrefRows& state, const QString& eventType) {
  // The first match wins if a type is listed twice.
  for (const auto& [type, prefs] : state)
    if (type == eventType) return prefs;
  for (const NotificationEventDefault& kind : kNotificationEventDefaults)
    if (eventType == QLatin1String(kind.eventType))
      return {.emailEnabled = kind.emailEnabled, .pushEnabled = kind.pushEnabled};
  return {};
}

// Driven by the defaults table, not by the state: a type the state knows but the table does not
// gets no row, and a table type missing from the state still gets one with its default pair.
QVariantList NotificationPrefsCardModel::rowsOf(const NotificationPrefRows& state) {
  QVariantList out;
  for (const NotificationEventDefault& kind : kNotificationEventDefaults) {
    const QString type = QString::fromLatin1(kind.eventType);
    QVariantMap row = pairMap(pairOf(state, type));
    row.insert(QStringLiteral("eventType"), type);
    row.insert(QStringLiteral("label"), labelOf(type));
    out.append(row);
  }
  return out;
}

QVariantMap NotificationPrefsCardModel::master() const {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  // Without a controller the card shows the default pair, while setMaster() and setEvent() do
  // nothing.
  return pairMap(controller ? controller->state().notificationPrefs : NotificationPrefs{});
}

QVariantList NotificationPrefsCardModel::rows() const {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  return rowsOf(controller ? controller->state().eventNotificationPrefs : NotificationPrefRows{});
}

void NotificationPrefsCardModel::setMaster(const QString& channel, bool enabled) {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  if (!controller) return;
  scope_.start(controller->updateNotificationPrefs(flagFor(channel, QStringLiteral("email"), enabled),
                                                   flagFor(channel, QStringLiteral("push"), enabled)));
}

void NotificationPrefsCardModel::setEvent(const QString& eventType, const QString& channel, bool enabled) {
  SettingsController* controller = settings_.controller ? settings_.controller() : nullptr;
  if (!controller) return;
  scope_.start(controller->updateEventNotificationPrefs(eventType, flagFor(channel, QStringLiteral("email"), enabled),
                                                        flagFor(channel, QStringLiteral("push"), enabled)));
}

}  // namespace lk

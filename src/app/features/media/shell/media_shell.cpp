/*
 * Plain functions behind the media screen, free of signals and stored state: they turn sections
 * into names, labels and media classes, and an account card into the ordered NAS tabs and the
 * selected tab. Online states come in as arguments, which lets the rules run without a NAS or a
 * session.
 */
#include "features/media/shell/media_shell.h"

#include <QVariantMap>

#include <algorithm>

namespace lk {

QString mediaSectionName(MediaSection section) {
  switch (section) {
    case MediaSection::photos:
      return QStringLiteral("photos");
    case MediaSection::collections:
      return QStringLiteral("collections");
    case MediaSection::videos:
      return QStringLiteral("videos");
    case MediaSection::audio:
      return QStringLiteral("audio");
  }
  return QStringLiteral("photos");
}

QString mediaSectionLabel(MediaSection section) {
  switch (section) {
    case MediaSection::photos:
      return QStringLiteral("Photos");
    case MediaSection::collections:
      return QStringLiteral("Collections");
    case MediaSection::videos:
      return QStringLiteral("Videos");
    case MediaSection::audio:
      return QStringLiteral("Audio");
  }
  return QStringLiteral("Photos");
}

MediaSection mediaSectionFromName(const QString& name) {
  // Photos is left out of the search because it is also the fallback: both "photos" and an unknown
  // name fall through to the return below.
  for (const MediaSection s : {MediaSection::collections, MediaSection::videos, MediaSection::audio})
    if (mediaSectionName(s) == name) return s;
  return MediaSection::photos;
}

std::optional<MediaClass> mediaSectionClass(MediaSection section) {
  switch (section) {
    case MediaSection::photos:
      return MediaClass::photos;
    case MediaSection::videos:
      return MediaClass::videos;
    case MediaSection::audio:
      return MediaClass::audio;
    case MediaSection::collections:
      break;
  }
  return std::nullopt;
}

QList<NasTabEntry> mediaNasTabs(const std::optional<AccountCard>& card, bool primaryOnline,
                                const std::function<bool(const QString& nasId)>& sessionOk) {
  QList<NasTabEntry> tabs;
  if (!card) return tabs;
  const std::optional<QString>& primary = card->activeDeviceId;
  if (primary) {
    // A primary id the card doesn't list gives no tab, and the other NASes still follow.
    if (const CardNasEntry* entry = card->find(*primary)) tabs.append({entry->deviceId, entry->name, primaryOnline});
  }
  QList<NasTabEntry> others;
  for (const CardNasEntry& entry : card->nases) {
    if (primary && entry.deviceId == *primary) continue;
    // An empty sessionOk counts as offline, since calling an empty std::function would throw.
    others.append({entry.deviceId, entry.name, sessionOk && sessionOk(entry.deviceId)});
  }
  // Plain code units: never the locale's order.
  std::stable_sort(others.begin(), others.end(), [](const NasTabEntry& a, const NasTabEntry& b) {
    // Upper case comes before lower case: "Zeta" (Z is 0x5A) precedes "alpha" (a is 0x61). Equal
    // names keep the card's order.
    return QString::compare(a.label, b.label, Qt::CaseSensitive) < 0;
  });
  tabs.append(others);
  return tabs;
}

QVariantList mediaNasTabsForQml(const QList<NasTabEntry>& tabs) {
  QVariantList out;
  for (const NasTabEntry& tab : tabs)
    out.append(QVariantMap{
        {QStringLiteral("id"), tab.id}, {QStringLiteral("label"), tab.label}, {QStringLiteral("online"), tab.online}});
  return out;
}

QString selectedMediaNasTab(const std::optional<QString>& chosen, const std::optional<AccountCard>& card) {
  if (chosen) return *chosen;
  // This id isn't checked against the card's entries, so the result can name a NAS that has no
  // tab.
  if (card && card->activeDeviceId) return *card->activeDeviceId;
  return QString();
}

// No earlier result counts as not ok, so a first ok result is a recovery, while ok followed by ok
// is not.
bool mediaSessionRecovered(std::optional<bool> previousOk, bool nowOk) { return nowOk && !previousOk.value_or(false); }

}  // namespace lk

#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

#include "core/account/account_card.h"
#include "features/media/media_models.h"

namespace lk {

// The sections of the media screen, in the order of the section switch.
enum class MediaSection { photos, collections, videos, audio };

QString mediaSectionName(MediaSection section);
QString mediaSectionLabel(MediaSection section);
// Unknown names give photos.
MediaSection mediaSectionFromName(const QString& name);
// None for collections.
std::optional<MediaClass> mediaSectionClass(MediaSection section);

// One NAS tab.
struct NasTabEntry {
  QString id;
  QString label;
  bool online = false;
  bool operator==(const NasTabEntry&) const = default;
};

// The tabs of the account's NAS devices: the primary first when the card lists it
// (online by its transport), then the others by name in code-unit order, online when
// their media session has an ok result. None while the card is not loaded.
QList<NasTabEntry> mediaNasTabs(const std::optional<AccountCard>& card, bool primaryOnline,
                                const std::function<bool(const QString& nasId)>& sessionOk);
QVariantList mediaNasTabsForQml(const QList<NasTabEntry>& tabs);

// The selected tab: the chosen id, else the card's primary id, else "".
QString selectedMediaNasTab(const std::optional<QString>& chosen, const std::optional<AccountCard>& card);

// Whether a session value recovered: ok now, and none or not ok before.
bool mediaSessionRecovered(std::optional<bool> previousOk, bool nowOk);

// The desktop layout from this window width; narrower is the tablet layout.
constexpr double kMediaShellDesktopWidth = 1024;
inline bool mediaShellDesktop(double width) { return width >= kMediaShellDesktopWidth; }

}  // namespace lk

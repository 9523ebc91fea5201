/*
 * Sends "open with" requests to the host over a method channel and checks the replies before
 * callers see them. An operation packs its arguments, awaits the call through scope_ and reads a
 * failed, null or absent reply as a neutral answer: an empty list, false or no text. A successful
 * reply of the wrong type throws DesktopOpenReplyError instead. The yes/no and text operations go
 * through askBool and askText, listApps filters its own reply, and composeEmail throws on failure
 * because it has no neutral answer to give.
 */
#include "packages/larkspen_desktop_open/desktop_open.h"

#include <QSet>
#include <QVariantHash>
#include <QVariantList>

#include "core/channels/method_channel.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// Null and absent replies read as the neutral answer; anything else must be the
// expected type.
bool isMissing(const QVariant& value) { return !value.isValid() || value.isNull(); }

// Does not return, so a caller may read the value as the expected type right after its check. A
// reply of 42 to deviceModel gives "desktop_open deviceModel: unexpected reply of type int".
[[noreturn]] void wrongType(const QString& method, const QVariant& value) {
  throw DesktopOpenReplyError(QStringLiteral("desktop_open %1: unexpected reply of type %2")
                                  .arg(method, QString::fromLatin1(value.metaType().name()))
                                  .toStdString());
}

QVariant mimeOnly(const QString& mime) { return QVariantMap{{key("mime"), mime}}; }

// Tests the exact type: a number is refused even though QVariant could convert it to a string.
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// Copies a hash into a map so that the caller reads one type; anything else gives nullopt.
std::optional<QVariantMap> mapOf(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
  if (value.typeId() == QMetaType::QVariantHash) {
    const QVariantHash hash = value.toHash();
    QVariantMap map;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
    return map;
  }
  return std::nullopt;
}

// Maps with a non-empty text id and name, the first of each id; defaults first, each
// group in the host's order.
QList<DesktopApp> appsFromReply(const QVariant& reply) {
  if (isMissing(reply)) return {};
  // A string list passes this check, but none of its elements is a map, so it ends as an empty
  // list and not as an error.
  if (reply.typeId() != QMetaType::QVariantList && reply.typeId() != QMetaType::QStringList)
    wrongType(key("listApps"), reply);
  QList<DesktopApp> defaults;
  QList<DesktopApp> others;
  QSet<QString> taken;
  for (const QVariant& element : reply.toList()) {
    const std::optional<QVariantMap> map = mapOf(element);
    // One malformed element is skipped and does not spoil the rest of the reply.
    if (!map) continue;
    const QVariant id = map->value(key("id"));
    const QVariant name = map->value(key("name"));
    if (!isText(id) || !isText(name) || id.toString().isEmpty() || name.toString().isEmpty()) continue;
    if (taken.contains(id.toString())) continue;
    // Marked only after id and name have passed, so an entry with an empty name does not block a
    // later valid one with the same id.
    taken.insert(id.toString());
    const QVariant flag = map->value(key("isDefault"));
    // Only a real boolean true makes a default; the text "true" or the number 1 leaves the app
    // among the others.
    const bool isDefault = flag.typeId() == QMetaType::Bool && flag.toBool();
    (isDefault ? defaults : others).append(DesktopApp{id.toString(), name.toString(), isDefault});
  }
  return defaults + others;
}

}  // namespace

QCoro::Task<QList<DesktopApp>> DesktopOpen::listApps(QString mime, bool byLink) {
  const QVariantMap arguments{{key("mime"), mime}, {key("target"), byLink ? key("link") : key("file")}};
  const ChannelResult result = co_await scope_(channel_.invokeMethod(key("listApps"), arguments));
  // A host error and a missing handler both look like "no apps" to the caller.
  if (!result.isSuccess()) co_return QList<DesktopApp>{};
  co_return appsFromReply(result.value);
}

QCoro::Task<bool> DesktopOpen::openWith(QString appId, QString mime, QString url) {
  const QVariantMap arguments{{key("appId"), appId}, {key("url"), url}, {key("mime"), mime}};
  const bool opened = co_await askBool(key("openWith"), arguments);
  co_return opened;
}

QCoro::Task<bool> DesktopOpen::openWithDefault(QString mime, QString url) {
  const QVariantMap arguments{{key("url"), url}, {key("mime"), mime}};
  const bool opened = co_await askBool(key("openWithDefault"), arguments);
  co_return opened;
}

QCoro::Task<std::optional<QString>> DesktopOpen::defaultApp(QString mime) {
  const std::optional<QString> name = co_await askText(key("defaultApp"), mimeOnly(mime));
  co_return name;
}

QCoro::Task<std::optional<QString>> DesktopOpen::defaultAppId(QString mime) {
  const std::optional<QString> id = co_await askText(key("defaultAppId"), mimeOnly(mime));
  co_return id;
}

QCoro::Task<bool> DesktopOpen::defaultAppRefusesWebLinks(QString mime) {
  const bool refuses = co_await askBool(key("defaultAppRefusesWebLinks"), mimeOnly(mime));
  co_return refuses;
}

QCoro::Task<std::optional<QString>> DesktopOpen::deviceModel() {
  const std::optional<QString> model = co_await askText(key("deviceModel"), QVariant());
  co_return model;
}

QCoro::Task<void> DesktopOpen::composeEmail(QVariantMap arguments) {
  const ChannelResult result = co_await scope_(channel_.invokeMethod(key("composeEmail"), arguments));
  // Tested before the general failure, which would also match and lose the distinction.
  if (result.isNotImplemented())
    throw DesktopOpenHostError(QString(), QStringLiteral("composeEmail is not implemented by the host"), true);
  if (!result.isSuccess()) throw DesktopOpenHostError(result.code, result.message, false);
}

QCoro::Task<bool> DesktopOpen::askBool(QString method, QVariant arguments) {
  const ChannelResult result = co_await scope_(channel_.invokeMethod(method, arguments));
  // Must come before the type check, or a null reply would throw instead of reading as false.
  if (!result.isSuccess() || isMissing(result.value)) co_return false;
  if (result.value.typeId() != QMetaType::Bool) wrongType(method, result.value);
  co_return result.value.toBool();
}

QCoro::Task<std::optional<QString>> DesktopOpen::askText(QString method, QVariant arguments) {
  const ChannelResult result = co_await scope_(channel_.invokeMethod(method, arguments));
  if (!result.isSuccess() || isMissing(result.value)) co_return std::nullopt;
  if (!isText(result.value)) wrongType(method, result.value);
  co_return result.value.toString();
}

}  // namespace lk

// The data of an "access:request" event: any JSON text, handed over as the shell hands
// it (an object's variant map). Every key reads as its text or its default, the
// expiry is whole seconds within its bound, the countdown text is "m:ss", and the same
// data reads the same twice.
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdlib>

#include "features/admin/panel/access_request_dialog_model.h"
#include "features/admin/panel/admin_panel_texts.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  const QVariantMap map = json->toObject().toVariantMap();
  const lk::AccessRequestData read = lk::AccessRequestData::fromVariant(map);
  if (read.expiresIn < 0 || read.expiresIn > 366LL * 24 * 3600) std::abort();
  const QJsonValue name = json->toObject().value(QStringLiteral("requester_name"));
  if (!name.isString() && read.name != QStringLiteral("this person")) std::abort();
  if (name.isString() && read.name != name.toString()) std::abort();
  static const QRegularExpression countdown(QStringLiteral("^\\d+:[0-5]\\d$"));
  if (!countdown.match(lk::admin_panel::countdownText(read.expiresIn)).hasMatch()) std::abort();
  const lk::AccessRequestData again = lk::AccessRequestData::fromVariant(map);
  if (again.requestId != read.requestId || again.name != read.name || again.phone != read.phone ||
      again.otp != read.otp || again.expiresIn != read.expiresIn)
    std::abort();
  return 0;
}

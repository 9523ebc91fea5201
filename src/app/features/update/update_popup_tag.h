#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace lk {

class UpdateController;

// What the pop-up needs of the NAS settings: whether they still load, and whether the
// user is an administrator there (none: undetermined).
struct UpdatePopupSettings {
  bool loading = true;
  std::optional<bool> isAdmin;
};

// The tag the update pop-up offers: the status's latest tag while the pop-up should
// show, the settings have loaded and the user is an administrator; else none. The
// settings are watched only once a pop-up could show. tagChanged goes out on changes
// only.
class UpdatePopupTag : public QObject {
  Q_OBJECT
  // The tag, or null.
  Q_PROPERTY(QVariant tag READ tagForQml NOTIFY tagChanged)

public:
  struct Deps {
    UpdateController* controller = nullptr;  // outlives this
    std::function<UpdatePopupSettings()> settings;
    std::function<void(QObject* context, std::function<void()> changed)> watchSettings;
  };
  explicit UpdatePopupTag(Deps deps, QObject* parent = nullptr);

  const std::optional<QString>& tag() const { return tag_; }
  QVariant tagForQml() const { return tag_ ? QVariant(*tag_) : QVariant::fromValue(nullptr); }

signals:
  void tagChanged();

private:
  void recompute();

  Deps deps_;
  bool watchingSettings_ = false;
  std::optional<QString> tag_;
};

}  // namespace lk

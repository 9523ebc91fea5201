#pragma once

#include <QString>

#include <stdexcept>

namespace lk {

// The delete guard's refusal: nothing was deleted.
class OutsideLarkspenRootError : public std::runtime_error {
public:
  OutsideLarkspenRootError(QString path, QString larkspenRoot, QString reason);

  // The path the caller asked to delete, unchanged.
  const QString& path() const { return path_; }
  // The root containment was tested against (resolved when it resolved).
  const QString& larkspenRoot() const { return larkspenRoot_; }
  const QString& reason() const { return reason_; }
  QString toString() const { return QString::fromUtf8(what()); }

private:
  QString path_;
  QString larkspenRoot_;
  QString reason_;
};

}  // namespace lk

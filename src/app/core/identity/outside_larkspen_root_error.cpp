/*
 * Joins path, root and reason into the exception's UTF-8 message and also keeps each as its own
 * field.
 */
#include "core/identity/outside_larkspen_root_error.h"

namespace lk {
namespace {

std::string describe(const QString& path, const QString& root, const QString& reason) {
  return (QStringLiteral("OutsideLarkspenRootError: refused to delete \"") + path + QStringLiteral("\" \u2014 ") +
          reason + QStringLiteral(" (Larkspen root: \"") + root + QStringLiteral("\")"))
      .toStdString();
}

}  // namespace

// The base class is initialised first, so describe() reads the strings before the members move
// them away.
OutsideLarkspenRootError::OutsideLarkspenRootError(QString path, QString larkspenRoot, QString reason)
    : std::runtime_error(describe(path, larkspenRoot, reason)),
      path_(std::move(path)),
      larkspenRoot_(std::move(larkspenRoot)),
      reason_(std::move(reason)) {}

}  // namespace lk

#include "core/utils/json/ordered_read.h"

#include <nlohmann/json.hpp>

#include "core/utils/json/json_read.h"

namespace lk::json_read {

namespace {

// Counts brackets outside strings, so that a hostile text never makes the parser or
// the writer below recurse deeply.
bool withinDepth(const QByteArray& text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxOrderedDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

QList<OrderedMember> orderedMembers(const QByteArray& objectText) {
  if (!withinDepth(objectText)) throw JsonFormatError(QStringLiteral("JSON nested too deeply"));
  // nlohmann ends the input at a NUL byte and would take what comes before it; JSON
  // has no raw NUL anywhere.
  if (objectText.contains('\0')) throw JsonFormatError(QStringLiteral("not JSON"));
  const nlohmann::ordered_json parsed =
      nlohmann::ordered_json::parse(objectText.cbegin(), objectText.cend(), nullptr, false);
  if (parsed.is_discarded()) throw JsonFormatError(QStringLiteral("not JSON"));
  if (!parsed.is_object()) throw JsonFormatError(QStringLiteral("not a JSON object"));
  QList<OrderedMember> members;
  members.reserve(static_cast<qsizetype>(parsed.size()));
  for (const auto& [key, value] : parsed.items()) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    members.append(OrderedMember{QString::fromStdString(key), QByteArray::fromStdString(text)});
  }
  return members;
}

}  // namespace lk::json_read

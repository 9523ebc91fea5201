/*
 * Holds what the user enters in the report sheet and runs submit, email and attach as coroutines
 * over a set of backend callbacks. QML sets the controller and the draft separately; once both are
 * there, the callbacks are built and the draft's data is copied in. Edits are announced through
 * one shared signal. A busy flag keeps submit and email from overlapping, and images over the size
 * limit are left out by name instead of failing the report.
 */
#include "features/bugreport/report_sheet_model.h"

#include <stdexcept>

#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/bug_report_images.h"
#include "core/bugreport/programming_error.h"
#include "features/bugreport/report_draft_handle.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("bugreport-sheet");

}  // namespace

ReportSheetModel::ReportSheetModel(QObject* parent) : QObject(parent) {}

ReportSheetModel::~ReportSheetModel() = default;

void ReportSheetModel::start(const ReportDraft& draft, Backend backend) {
  // Marks the model as taken, so sources set later cannot replace this draft or backend.
  started_ = true;
  backend_ = std::move(backend);
  screenshot_ = draft.screenshot;
  signalValues_ = draft.signalValues;
  breadcrumbs_ = draft.breadcrumbs.size();
  // Both sessions count: 3 current lines and 5 previous ones give 8.
  logLines_ = draft.logs.size() + draft.previousSession.size();
  // A screenshot of exactly the limit stays. A larger one is switched off and its name kept for
  // the notice to the user.
  if (screenshot_ && screenshot_->bytes.size() > report_sheet::kMaxAttachmentBytes) {
    includeScreenshot_ = false;
    dropped_.append(QStringLiteral("Screenshot"));
  }
  emit changed();
}

QObject* ReportSheetModel::controllerObject() const { return controller_.data(); }

void ReportSheetModel::setControllerObject(QObject* controller) {
  // An object of another type casts to null and so clears the controller.
  auto* typed = qobject_cast<BugReportController*>(controller);
  if (typed == controller_) return;
  controller_ = typed;
  emit sourcesChanged();
  startFromSources();
}

QObject* ReportSheetModel::draftObject() const { return draftHandle_.data(); }

void ReportSheetModel::setDraftObject(QObject* draft) {
  auto* typed = qobject_cast<ReportDraftHandle*>(draft);
  if (typed == draftHandle_) return;
  draftHandle_ = typed;
  emit sourcesChanged();
  startFromSources();
}

// The sheet is made for one draft: the first complete pair starts it.
void ReportSheetModel::startFromSources() {
  // Both setters call this, so either may come first. After the start a new controller or draft
  // changes nothing here.
  if (started_ || !controller_ || !draftHandle_) return;
  QPointer<BugReportController> controller = controller_;
  const ReportDraft draft = draftHandle_->draft();
  Backend backend;
  // Captures a copy of the draft, so building works after the handle is deleted, and a guarded
  // pointer, so a vanished controller raises an error instead of a crash.
  backend.build = [controller, draft](const QList<Attachment>& attachments, const QString& contact,
                                      const QString& description) {
    if (!controller) throw std::runtime_error("the report controller is gone");
    return controller->build(draft, attachments, contact, description);
  };
  // Not a coroutine itself: it throws at the call, which is why runSubmit makes the call inside
  // its try block.
  backend.submit = [controller](BugReport report) -> QCoro::Task<void> {
    if (!controller) throw std::runtime_error("the report controller is gone");
    return controller->submit(std::move(report));
  };
  backend.email = [controller](BugReport report) -> QCoro::Task<SinkResult> {
    if (!controller) throw std::runtime_error("the report controller is gone");
    return controller->email(std::move(report));
  };
  // Without a picker the callback stays empty.
  if (controller->imagePicker()) backend.pickImage = controller->imagePicker();
  start(draft, std::move(backend));
}

void ReportSheetModel::setDescription(const QString& text) {
  if (text == description_) return;
  description_ = text;
  // Counted once per edit and kept for the warning. Text over the limit is not cut here, unlike
  // the contact.
  textBytes_ = report_sheet::textBytes(description_);
  emit changed();
}

void ReportSheetModel::setContact(const QString& text) {
  // The limit is in UTF-8 bytes, not characters, so accented letters use it up faster.
  const QString kept = report_sheet::cutToUtf8Bytes(text, report_sheet::kMaxContactBytes);
  if (kept == contact_) {
    // The field may hold the refused text: tell it to read back.
    if (kept != text) emit changed();
    return;
  }
  contact_ = kept;
  emit changed();
}

QString ReportSheetModel::overLimitWarning() const { return report_sheet::overLimitWarning(textBytes_); }

QString ReportSheetModel::contactCounter() const { return report_sheet::contactCounter(contact_); }

bool ReportSheetModel::hasScreenshot() const {
  return screenshot_ && screenshot_->bytes.size() <= report_sheet::kMaxAttachmentBytes;
}

void ReportSheetModel::setIncludeScreenshot(bool include) {
  // Ignored while a report is being sent.
  if (include == includeScreenshot_ || busy_) return;
  includeScreenshot_ = include;
  emit changed();
}

QByteArray ReportSheetModel::screenshotBytes() const { return screenshotShown() ? screenshot_->bytes : QByteArray(); }

QString ReportSheetModel::screenshotName() const { return screenshot_ ? screenshot_->name : QString(); }

QVariantList ReportSheetModel::imagesForQml() const {
  QVariantList rows;
  for (const Attachment& image : images_)
    rows.append(QVariantMap{{QStringLiteral("name"), image.name}, {QStringLiteral("bytes"), image.bytes}});
  return rows;
}

void ReportSheetModel::setDetailsOpen(bool open) {
  if (open == detailsOpen_) return;
  detailsOpen_ = open;
  emit changed();
}

QString ReportSheetModel::detailsSummary() const {
  return report_sheet::detailsSummary(screenshotShown(), breadcrumbs_, logLines_);
}

QStringList ReportSheetModel::signalLines() const {
  QStringList lines;
  for (const auto& [key, value] : signalValues_.entries()) lines.append(key + QStringLiteral(": ") + value);
  return lines;
}

QStringList ReportSheetModel::droppedLines() const {
  QStringList lines;
  for (const QString& name : dropped_) lines.append(report_sheet::droppedLine(name));
  return lines;
}

QList<Attachment> ReportSheetModel::attachments() const {
  QList<Attachment> all;
  // The screenshot goes first, followed by the picked images in the order they were added.
  if (screenshotShown()) all.append(*screenshot_);
  all.append(images_);
  return all;
}

void ReportSheetModel::removeImage(int index) {
  // QML passes the index, so one that no longer exists is ignored.
  if (index < 0 || index >= images_.size()) return;
  images_.removeAt(index);
  emit changed();
}

void ReportSheetModel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit changed();
}

void ReportSheetModel::setError(const QString& error) {
  if (error == error_) return;
  error_ = error;
  emit changed();
}

std::optional<BugReport> ReportSheetModel::validated() {
  // The trimmed text is both checked and sent, while the field keeps what was typed: "  hi " goes
  // out as "hi".
  const QString trimmed = description_.trimmed();
  if (trimmed.isEmpty()) {
    setError(report_sheet::describeFirstText());
    return std::nullopt;
  }
  // Not started yet: gives up without an error text.
  if (!backend_.build) return std::nullopt;
  try {
    return backend_.build(attachments(), contact_, trimmed);
  } catch (const std::invalid_argument&) {
    // Only this exception type is taken to mean a description that is too long; others pass on to
    // the caller, which has not set the busy flag yet.
    setError(report_sheet::descriptionTooLongText());
    return std::nullopt;
  }
}

QCoro::Task<void> ReportSheetModel::runSubmit() {
  if (busy_) co_return;
  std::optional<BugReport> report = validated();
  if (!report || !backend_.submit) co_return;
  // Set only after validation, so a refused report leaves the sheet usable. Nothing suspends
  // between the check above and here, so two submits cannot both get through.
  setBusy(true);
  setError(QString());
  bool saved = false;
  try {
    auto task = backend_.submit(std::move(*report));
    co_await scope_(std::move(task));
    saved = true;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  setBusy(false);
  if (!saved) {
    setError(report_sheet::saveFailedText());
    co_return;
  }
  // Asks the host to close with the toast text, which also names what was left out. After a
  // failure the sheet stays open with its text intact.
  emit closeRequested(QVariant(report_sheet::savedText() + report_sheet::dropNotice(dropped_)));
}

QCoro::Task<void> ReportSheetModel::runEmail() {
  if (busy_) co_return;
  std::optional<BugReport> report = validated();
  if (!report || !backend_.email) co_return;
  setBusy(true);
  setError(QString());
  bool handedOver = false;
  try {
    auto task = backend_.email(std::move(*report));
    const SinkResult result = co_await scope_(std::move(task));
    // Any status but ok counts as a failure. The sheet stays open either way, since no close is
    // requested here.
    handedOver = result.status == SinkStatus::ok;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (!handedOver) setError(report_sheet::shareFailedText());
  setBusy(false);
}

QCoro::Task<void> ReportSheetModel::runAttach() {
  if (!canAttach()) co_return;
  std::optional<Attachment> picked;
  try {
    auto task = backend_.pickImage();
    picked = co_await scope_(std::move(task));
  } catch (const BugReportImageTooLarge& tooLarge) {
    // Far past what a report carries: left out by name, like any image too large.
    dropped_.append(tooLarge.name());
    emit changed();
    co_return;
  }
  // The count is checked again after the wait because images may have been added while the picker
  // was open. Dropped images do not use up a place.
  if (!picked || images_.size() >= report_sheet::kMaxImages) co_return;
  if (picked->bytes.size() <= report_sheet::kMaxAttachmentBytes)
    images_.append(std::move(*picked));
  else
    dropped_.append(picked->name);
  emit changed();
}

}  // namespace lk

#pragma once

#include <QList>
#include <QSizeF>

#include <functional>
#include <map>
#include <optional>
#include <memory>

#include "core/channels/phone_pdf_api.h"
#include "core/utils/pending.h"

namespace lk::test {

// A document whose renders the test can hold and fail; counts what is asked.
struct FakePdfDocument final : PhonePdfDocument {
  int pages = 3;
  int sizeCalls = 0;
  int renders = 0;
  std::map<int, int> rendersOf;
  bool failSize = false;
  bool failRender = false;
  std::shared_ptr<Pending<void>> renderGate;
  // Page indexes in the order their sizes were asked for; renders are not added.
  QList<int> order;

  int pageCount() const override { return pages; }
  QCoro::Task<QSizeF> pageSize(int index) override {
    ++sizeCalls;
    order.append(index);
    if (failSize) throw PdfUnreadable();
    co_return QSizeF(600, 800);
  }
  QCoro::Task<QByteArray> render(int index, int width, int height) override {
    ++renders;
    ++rendersOf[index];
    if (renderGate && !renderGate->done()) {
      // The local copy keeps the gate alive while this render waits, even if the test replaces
      // renderGate.
      const auto gate = renderGate;
      co_await *gate;
    }
    // Read after the gate, so a test can still choose failure while the render is held.
    if (failRender) throw PdfUnreadable();
    // Opaque, one shade per page.
    const QByteArray pixel = QByteArray::fromHex("d8e4f0ff").replace(0, 1, QByteArray(1, char(0xd8 - index * 8)));
    // Four bytes a pixel, so 600 by 800 gives 1,920,000 bytes.
    co_return pixel.repeated(qsizetype(width) * height);
  }
  int closes = 0;
  QCoro::Task<void> close() override {
    ++closes;
    co_return;
  }
};

// The renderer behind the channel: opens FakePdfDocuments, refusing all passwords but
// `password` when set; `failure` throws instead. Records what it is asked.
struct FakePdfApi final : PhonePdfApi {
  std::optional<QString> password;
  std::function<void()> failure;
  std::shared_ptr<Pending<void>> openGate;
  QList<std::optional<QString>> opens;
  int streamOpens = 0;
  QList<std::shared_ptr<FakePdfDocument>> documents;

  QCoro::Task<std::shared_ptr<PhonePdfDocument>> open(QString, std::optional<QString> given) override {
    opens.append(given);
    co_await waitGate();
    if (failure) failure();
    // A missing password differs from a set one, so an open without any is refused as well.
    if (password && given != password) throw PdfPasswordRequired();
    co_return made();
  }
  QCoro::Task<std::shared_ptr<PhonePdfDocument>> openStream(PdfStreamReader, qint64) override {
    ++streamOpens;
    co_await waitGate();
    if (failure) failure();
    co_return made();
  }
  QCoro::Task<bool> streamSupported() override { co_return true; }

private:
  QCoro::Task<void> waitGate() {
    if (!openGate || openGate->done()) co_return;
    const auto gate = openGate;
    co_await *gate;
  }
  std::shared_ptr<PhonePdfDocument> made() {
    documents.append(std::make_shared<FakePdfDocument>());
    return documents.last();
  }
};

}  // namespace lk::test

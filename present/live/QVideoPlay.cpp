/*
 * Each surface gets a cell id from a counter and is listed in a GUI-thread registry from
 * construction to destruction, so the static lookups by id return the widget or its native handle,
 * or null and 0 once it is gone. NativeHandle makes the widget a native window on demand and
 * starts filtering that window's events. Expose and resize events of a surface that has a handle
 * are passed to surface_changes::Note, and the destructor forgets the handle.
 */
#include "QVideoPlay.h"

#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QResizeEvent>
#include <QWindow>

#include "CDDrawDisplay.h"

namespace {
// Every surface by its cell id (GUI thread).
QHash<int32_t, QVideoPlay*>& Registry() {
  static QHash<int32_t, QVideoPlay*> registry;
  return registry;
}
int32_t g_nextCellId = 1;
}  // namespace

QVideoPlay::QVideoPlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QVideoPlay"));
  // Only the surface becomes a native window, not the wall or the page.
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  m_cellId = g_nextCellId++;
  if (g_nextCellId <= 0) g_nextCellId = 1;
  Registry().insert(m_cellId, this);
  InitPlay();
}

QVideoPlay::~QVideoPlay() {
  Registry().remove(m_cellId);
  // m_native stays 0 until NativeHandle is first called, so a surface never made native has
  // nothing to forget.
  if (m_native != 0) surface_changes::Forget(m_native);
}

void QVideoPlay::InitPlay() {
  m_background = new QLabel(this);
  m_background->setObjectName(QStringLiteral("labelBackground"));
  m_name = new QLabel(this);
  m_name->setObjectName(QStringLiteral("labelName"));
  m_name->setAlignment(Qt::AlignCenter);
  m_name->hide();
}

void QVideoPlay::SetName(const QString& name) { m_name->setText(name); }

void QVideoPlay::SetNameShown(bool shown) { m_name->setVisible(shown); }

void QVideoPlay::enableUpdates(bool on) {
  // Returning early on an unchanged value keeps UpdateSwitches counting real toggles only.
  if (updatesEnabled() == on) return;
  setUpdatesEnabled(on);
  ++m_updateSwitches;
}

std::uintptr_t QVideoPlay::NativeHandle() {
  setAttribute(Qt::WA_NativeWindow);
  const std::uintptr_t native = static_cast<std::uintptr_t>(winId());
  // The filter is installed again only when winId returns a value different from the stored one.
  if (m_native != native) {
    m_native = native;
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
  }
  return native;
}

bool QVideoPlay::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && m_native != 0 && watched == windowHandle()) {
    surface_changes::Note(m_native);
  }
  return QWidget::eventFilter(watched, event);
}

QVideoPlay* QVideoPlay::FromCellId(int32_t id) { return Registry().value(id, nullptr); }

std::uintptr_t QVideoPlay::NativeHandleOf(int32_t id) {
  QVideoPlay* play = FromCellId(id);
  // Asking for the handle of a known id also turns that surface into a native window.
  return play ? play->NativeHandle() : 0;
}

void QVideoPlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_native != 0) surface_changes::Note(m_native);
  // The stylesheet is applied on the first resize only.
  if (!m_styled) {
    m_styled = true;
    setStyleSheet(QStringLiteral("QLabel{background-color:rgb(77, 82, 86);color:white;}"));
  }
  // Example: at 200×100 the name label covers x 80–160 and y 40–60, so its centre is at 120
  // instead of 100.
  const int w = width(), h = height();
  m_background->setGeometry(0, 0, w, h);
  // The name label sits a little right of the centre, as it always has.
  m_name->setGeometry((w - 40) / 2, (h - 20) / 2, 80, 20);
}

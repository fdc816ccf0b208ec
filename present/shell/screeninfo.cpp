/*
 * Keeps the available rectangles of every screen and the index of the one under the mouse pointer.
 * GetCurrentScreenRect re-reads both on each call under one lock, so the answer follows screens
 * added, removed or moved since the last call.
 */
#include "screeninfo.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "log.h"

ScreenInfo& ScreenInfo::Instance() {
  // Made on first use and never destroyed, so it stays usable during static destruction.
  static ScreenInfo* instance = new ScreenInfo();
  return *instance;
}

QRect ScreenInfo::GetCurrentScreenRect(QRect* rect) {
  std::lock_guard<std::mutex> locker(m_lock);
  Refresh();
  LocateCursorScreen();
  // With no screens the list is empty and index 0 is out of range, so an empty QRect is returned.
  QRect current = m_current < m_rects.size() ? m_rects[m_current] : QRect();
  if (rect) *rect = current;
  return current;
}

void ScreenInfo::Refresh() {
  m_current = 0;
  m_count = 0;
  m_rects.clear();
  const QList<QScreen*> screens = QGuiApplication::screens();
  m_count = screens.size();
  Log(LOG_INFO, "[DESKTOP]Monitor num(%d)!!!", m_count);
  for (int i = 0; i < screens.size(); ++i) {
    const QRect r = screens[i]->availableGeometry();
    m_rects.append(r);
    Log(LOG_INFO, "[DESKTOP]Monitor(%d), rect(%d,%d,%d,%d)!!!", i, r.x(), r.y(), r.width(), r.height());
  }
}

void ScreenInfo::LocateCursorScreen() { m_current = ScreenIndexFor(QCursor::pos(), m_rects); }

int ScreenInfo::ScreenIndexFor(const QPoint& p, const QList<QRect>& rects) {
  for (int i = 0; i < rects.size(); ++i) {
    const QRect& r = rects[i];
    // Returns the first match, so where rectangles overlap, the earlier screen wins.
    if (r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom()) return i;
  }
  return 0;
}

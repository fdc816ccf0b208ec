// Which screen the mouse pointer is on, so that the login dialog and the main
// window open there.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <mutex>

class ScreenInfo {
 public:
  static ScreenInfo& Instance();

  // The available rectangle of the screen under the mouse pointer (the first
  // screen when the pointer is on none); also written to *rect when given.
  QRect GetCurrentScreenRect(QRect* rect = nullptr);

  // Re-reads the screens' available rectangles (logging them).
  void Refresh();
  // Finds the screen that holds the pointer.
  void LocateCursorScreen();

  // The index of the first rectangle that holds point: left <= x < right and
  // top <= y < bottom, with right and bottom the rectangle's last pixel column
  // and row (which themselves do not count); 0 when none does.
  static int ScreenIndexFor(const QPoint& point, const QList<QRect>& rects);

 private:
  ScreenInfo() = default;

  int m_current = 0;
  int m_count = 0;
  std::mutex m_lock;  // serialises GetCurrentScreenRect; guards the members
  QList<QRect> m_rects;
};

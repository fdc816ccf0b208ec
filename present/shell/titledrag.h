// Moving a frameless window with the left mouse button, only when the press
// lay within its title strip (the top titleHeight pixels). Installed as an
// event filter on the window; the window keeps its own mouse handling.
#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

class CTitleDrag : public QObject {
  Q_OBJECT
 public:
  // window: the frameless window (also the parent of this object);
  // titleHeight: the height of its title strip in pixels.
  CTitleDrag(QWidget* window, int titleHeight);
  void SetTitleHeight(int height) { m_titleHeight = height; }
  bool Dragging() const { return m_dragging; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
  int m_titleHeight;
  bool m_dragging = false;
  QPoint m_offset;  // pointer position relative to the window's top-left corner at the press
};

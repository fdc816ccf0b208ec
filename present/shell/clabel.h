// A label that paints its picture over a translucent black veil, stretched
// to the whole label.
#pragma once

#include <QLabel>
#include <QPixmap>

class CLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CLabel(QWidget* parent = nullptr);
  void setPixmap(const QPixmap& picture);
  const QPixmap& picture() const { return m_picture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_picture;
  int m_red = 0, m_green = 0, m_blue = 0, m_alpha = 100;  // the veil colour
};

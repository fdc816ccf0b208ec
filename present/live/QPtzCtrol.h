// The PTZ panel of the main window: a dark panel with the direction pad
// (QPtzFrame) centred on it.
#pragma once

#include <QFrame>

class QPtzFrame;

namespace Ui {
class QPtzCtrol;
}

class QPtzCtrol : public QFrame {
  Q_OBJECT
 public:
  explicit QPtzCtrol(QWidget* parent = nullptr);
  ~QPtzCtrol() override;

  QPtzFrame* Pad() const { return m_pad; }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Place();

  Ui::QPtzCtrol* ui;
  QPtzFrame* m_pad = nullptr;
};

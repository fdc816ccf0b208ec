// The PTZ direction pad: four buttons (up, right, down, left) over a round
// background. Pressing a button changes only its look; the pad sends nothing
// to any camera.
#pragma once

#include <QFrame>

class QPushButton;

namespace Ui {
class QPtzFrame;
}

class QPtzFrame : public QFrame {
  Q_OBJECT
 public:
  explicit QPtzFrame(QWidget* parent = nullptr);
  ~QPtzFrame() override;

 public slots:
  void UpButton_clicked();
  void RightButton_clicked();
  void DownButton_clicked();
  void LeftButton_clicked();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void RetranslateUi();

  Ui::QPtzFrame* ui;
  QPushButton* m_up = nullptr;
  QPushButton* m_right = nullptr;
  QPushButton* m_down = nullptr;
  QPushButton* m_left = nullptr;
};

// The sliding notice: rises from the bottom right of the screen, stays three
// seconds and fades out; the pointer over it keeps it opaque. A top-level
// window when made without parent; its owner deletes it (closing only hides).
#pragma once

#include <QTimer>
#include <QWidget>

namespace Ui {
class QTipWidget;
}

class QTipWidget : public QWidget {
  Q_OBJECT
 public:
  explicit QTipWidget(QWidget* parent = nullptr);
  ~QTipWidget() override;

  void ShowTip(const QString& title, const QString& text);
  void ShowTipWithPixmap(const QString& title, const QString& text, const QString& picturePath);

  // For tests: the state of the sequence.
  int CurrentY() const { return m_currentY; }
  int TargetY() const { return m_targetY; }
  int StayCount() const { return m_stayCount; }
  double Opacity() const { return m_opacity; }
  bool Hovered() const { return m_hovered; }
  QTimer* MoveTimer() { return &m_moveTimer; }
  QTimer* StayTimer() { return &m_stayTimer; }
  QTimer* CloseTimer() { return &m_closeTimer; }

 public slots:
  void timeOutMove();
  void timeOutStay();
  void timeOutClose();
  void on_closeButton_clicked();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Start(const QString& title, const QString& text);

  Ui::QTipWidget* ui;
  int m_currentY;
  int m_stayCount = 0;
  double m_opacity = 1.0;
  bool m_hovered = false;
  int m_x = 0;
  int m_targetY = 0;
  QTimer m_moveTimer;
  QTimer m_stayTimer;
  QTimer m_closeTimer;
  int m_textHeight = 0;  // the form's text and notice heights (with a picture)
  int m_fullHeight = 0;
};

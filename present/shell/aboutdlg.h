// The about dialog: the program's name and version. Return or Enter closes
// it, Escape does not; the title strip drags it.
#pragma once

#include <QDialog>

namespace Ui {
class QAboutDlg;
}

class QAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit QAboutDlg(QWidget* parent = nullptr);
  ~QAboutDlg() override;

 public slots:
  void on_closeButton_clicked();
  void on_okButton_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Ui::QAboutDlg* ui;
};

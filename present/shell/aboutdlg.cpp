#include "aboutdlg.h"

#include <QKeyEvent>

#include "titledrag.h"
#include "ui_aboutdlg.h"
#include "version.h"

QAboutDlg::QAboutDlg(QWidget* parent) : QDialog(parent), ui(new Ui::QAboutDlg) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  ui->setNameLabel->setText(QStringLiteral("VelkoPC"));
  ui->setVerLabel->setText(QString::fromLatin1(kVelkoVersion));
  new CTitleDrag(this, ui->titleLabel->height());
}

QAboutDlg::~QAboutDlg() { delete ui; }

void QAboutDlg::on_closeButton_clicked() { close(); }
void QAboutDlg::on_okButton_clicked() { accept(); }

void QAboutDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  event->ignore();  // Escape does not close the dialog
}

void QAboutDlg::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QDialog::changeEvent(event);
}

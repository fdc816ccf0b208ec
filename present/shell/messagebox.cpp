#include "messagebox.h"

#include <QAbstractButton>
#include <QCoreApplication>

#include "log.h"

namespace {
QList<int> g_answers;                 // GUI thread only, like the boxes
QList<CMessageBox::Shown> g_shown;
}  // namespace

int CMessageBox::showMessage(const QString& title, const QString& text, bool question) {
  if (!g_answers.isEmpty()) {
    g_shown.append({title, text, question});
    return g_answers.takeFirst();
  }
  QMessageBox box;
  box.setObjectName(QStringLiteral("messageBox"));
  box.setWindowTitle(title);
  box.setText(text);
  if (question) {
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("CMessageBox", "Yes"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("CMessageBox", "No"));
  } else {
    box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("CMessageBox", "OK"));
  }
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  return box.exec();
}

void CMessageBox::SetNextAnswer(int button) { g_answers.append(button); }

QList<CMessageBox::Shown> CMessageBox::TakeShown() {
  QList<Shown> shown = g_shown;
  g_shown.clear();
  return shown;
}

void CMessageBox::ResetSeam() {
  g_answers.clear();
  g_shown.clear();
}

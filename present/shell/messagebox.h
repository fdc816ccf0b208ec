// The program's modal message box: every question and every refusal reaches
// the user through CMessageBox::showMessage.
//
// Tests answer it instead of a person: SetNextAnswer queues answers; while
// one is queued, showMessage shows nothing, records what it would have shown
// (Shown) and returns the answer.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class CMessageBox {
 public:
  struct Shown {
    QString title;
    QString text;
    bool question;
  };

  // A modal box without parent in the program's style: with question set the
  // buttons Yes and No and the question icon, else one OK button and the
  // information icon. Returns the button pressed (QMessageBox::Yes 0x4000,
  // No 0x10000, Ok 0x400); closing the box otherwise counts as No (question)
  // or Ok.
  int showMessage(const QString& title, const QString& text, bool question);

  // ---- the seam for tests ------------------------------------------------
  static void SetNextAnswer(int button);
  // What the boxes answered from the queue showed, oldest first; cleared.
  static QList<Shown> TakeShown();
  // Drops queued answers and what was recorded.
  static void ResetSeam();
};

// A window with one widget of each kind the driver handles; what the user did
// shows up in the label "doneLabel", which the test reads back.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Builds one dialog as the top-level window "targetWindow"; every handler below writes into
// doneLabel, so a test can tell which user action arrived by waiting for that label's exact text.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog window;
  window.setObjectName(QStringLiteral("targetWindow"));
  window.setWindowTitle(QStringLiteral("Target"));
  auto* layout = new QVBoxLayout(&window);
  // "nothing" is only the starting text; each handler replaces it with a distinct phrase that the
  // tests wait for.
  auto* done = new QLabel(QStringLiteral("nothing"), &window);
  done->setObjectName(QStringLiteral("doneLabel"));
  auto* edit = new QLineEdit(QStringLiteral("old text"), &window);
  edit->setObjectName(QStringLiteral("nameEdit"));
  auto* ask = new QPushButton(QStringLiteral("&Ask"), &window);
  ask->setObjectName(QStringLiteral("askButton"));
  // With autoDefault off, no push button becomes the dialog's default, which a Return key in the
  // dialog would otherwise press along with the line edit's own Return handling.
  ask->setAutoDefault(false);
  auto* later = new QPushButton(QStringLiteral("Later"), &window);
  later->setObjectName(QStringLiteral("laterButton"));
  later->setAutoDefault(false);
  // Starts disabled and is enabled only by Return in nameEdit, so a click on it must wait for it
  // to become usable, and one with a short timeout reports it as disabled.
  later->setEnabled(false);
  auto* combo = new QComboBox(&window);
  combo->setObjectName(QStringLiteral("colourCombo"));
  combo->addItems({QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")});
  auto* tree = new QTreeWidget(&window);
  tree->setObjectName(QStringLiteral("itemTree"));
  // Two columns make each row read as "alpha|1", and let an item be found by the text of its
  // second column.
  tree->setColumnCount(2);
  auto* alpha = new QTreeWidgetItem(tree, {QStringLiteral("alpha"), QStringLiteral("1")});
  // gamma is a child of alpha; expandAll shows it, so rows come in the order alpha, gamma, beta.
  new QTreeWidgetItem(alpha, {QStringLiteral("gamma"), QStringLiteral("3")});
  new QTreeWidgetItem(tree, {QStringLiteral("beta"), QStringLiteral("2")});
  tree->expandAll();
  // With CustomContextMenu, a right click emits customContextMenuRequested, whose handler below
  // opens treeMenu.
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = new QMenu(tree);
  menu->setObjectName(QStringLiteral("treeMenu"));
  for (const char* entry : {"Rename", "Remove"}) {
    QAction* a = menu->addAction(QString::fromLatin1(entry));
    // Capturing a gives each entry its own text; currentItem is the item that the preceding right
    // click made current, e.g. "menu Remove on beta" after right-clicking the row found by "2".
    QObject::connect(a, &QAction::triggered, [done, tree, a] {
      done->setText(QStringLiteral("menu %1 on %2").arg(a->text(), tree->currentItem()->text(0)));
    });
  }
  for (QWidget* w : std::initializer_list<QWidget*>{done, edit, ask, later, combo, tree}) layout->addWidget(w);

  QObject::connect(edit, &QLineEdit::returnPressed, [done, edit, later] {
    done->setText(QStringLiteral("entered ") + edit->text());
    later->setEnabled(true);
  });
  QObject::connect(later, &QPushButton::clicked, [done] { done->setText(QStringLiteral("later pressed")); });
  // exec runs a nested event loop, so this handler does not return until the box closes; the
  // driver therefore sends the click's answer before the click runs.
  QObject::connect(ask, &QPushButton::clicked, [done, &window] {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Keep it?"),
                    QMessageBox::Yes | QMessageBox::No, &window);
    box.setObjectName(QStringLiteral("questionBox"));
    // Yes gives "kept"; any other result, No included, gives "dropped".
    done->setText(box.exec() == QMessageBox::Yes ? QStringLiteral("kept") : QStringLiteral("dropped"));
  });
  // activated is emitted on a user's choice, not on setCurrentIndex, so this text appears only
  // when an entry is really picked.
  QObject::connect(combo, QOverload<int>::of(&QComboBox::activated),
                   [done, combo](int) { done->setText(QStringLiteral("chose ") + combo->currentText()); });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked,
                   [done](QTreeWidgetItem* item, int) { done->setText(QStringLiteral("opened ") + item->text(0)); });
  QObject::connect(tree, &QTreeWidget::customContextMenuRequested,
                   [menu, tree](const QPoint& pos) { menu->exec(tree->viewport()->mapToGlobal(pos)); });
  window.show();
  return app.exec();
}

/*
 * Runs inside the program under test as a QLocalServer that serves one test connection at a time.
 * Commands arrive as JSON lines; Pump takes one, and Start turns it into an Attempt that Try
 * repeats every kPollMs until it is done, fails or runs out of time, and then writes one JSON
 * reply. Widgets are looked up by paths of object names, starting from popups and modal windows,
 * and Read, Rows and WidgetText turn their state into JSON. Commands that send input reply first
 * and deliver their events from a later event-loop turn through Later. m_busy keeps Pump from
 * starting the next command until the current one has replied and any such input has begun.
 */
#include "driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QColor>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

namespace velko {
namespace drive {

namespace {

// Used when a request has no "timeout"; the client assumes the same value.
constexpr int kDefaultTimeoutMs = 10000;
// The delay between two attempts of a command that has to retry.
constexpr int kPollMs = 50;

QString Plain(QString text) {
  // A button's or an action's "&Yes" is "Yes" to the user.
  text.remove(QLatin1Char('&'));
  return text;
}

// Names a widget in error texts as its class and object name, such as "QPushButton ok" or "QLabel
// (no name)".
QString Describe(const QWidget* w) {
  if (w == nullptr) return QStringLiteral("(none)");
  QString name = w->objectName().isEmpty() ? QStringLiteral("(no name)") : w->objectName();
  return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

// Where a search starts: the open popup, the active modal dialog, other
// visible modal windows, visible top-level windows, then hidden ones.
QList<QWidget*> Roots() {
  QList<QWidget*> roots;
  // A widget already in the list keeps its earlier place, so a modal dialog comes up once, with
  // the priority of its first place.
  auto add = [&roots](QWidget* w) {
    if (w != nullptr && !roots.contains(w)) roots.append(w);
  };
  add(QApplication::activePopupWidget());
  add(QApplication::activeModalWidget());
  const QWidgetList tops = QApplication::topLevelWidgets();
  for (QWidget* w : tops) {
    if (w->isVisible() && w->isModal()) add(w);
  }
  for (QWidget* w : tops) {
    if (w->isVisible()) add(w);
  }
  for (QWidget* w : tops) add(w);
  return roots;
}

// The widget a path of object names ("outer/inner") names; a visible one
// first. error says what was missing.
QWidget* Find(const QString& path, QString* error) {
  // Empty parts are skipped, so "/dialog//ok" is the same path as "dialog/ok".
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) {
    *error = QStringLiteral("no widget name given");
    return nullptr;
  }
  QList<QWidget*> found;
  auto addUnique = [&found](QWidget* w) {
    if (!found.contains(w)) found.append(w);
  };
  for (QWidget* root : Roots()) {
    // The first name may match a root itself or any widget at any depth below a root, so found
    // keeps the order of Roots.
    if (root->objectName() == parts[0]) addUnique(root);
    for (QWidget* w : root->findChildren<QWidget*>(parts[0])) addUnique(w);
  }
  // Each further name is searched at any depth below every current match, not only among direct
  // children: "dialog/ok" finds each "ok" anywhere inside each "dialog".
  for (int i = 1; i < parts.size() && !found.isEmpty(); ++i) {
    QList<QWidget*> next;
    for (QWidget* outer : found) {
      for (QWidget* w : outer->findChildren<QWidget*>(parts[i])) {
        if (!next.contains(w)) next.append(w);
      }
    }
    found = next;
  }
  if (found.isEmpty()) {
    *error = QStringLiteral("no widget named \"%1\"").arg(path);
    return nullptr;
  }
  for (QWidget* w : found) {
    if (w->isVisible()) return w;
  }
  // When no match is visible, the first hidden one is returned, so read and wait can still report
  // it; ready() then rejects it as not visible.
  return found.first();
}

QJsonArray Rect(const QWidget* w) {
  // The widget's top-left corner in global coordinates, then its size: [x, y, width, height].
  const QPoint g = w->mapToGlobal(QPoint(0, 0));
  return QJsonArray{g.x(), g.y(), w->width(), w->height()};
}

// An item's icon as a user tells icons apart at a glance: the mean colour
// of its opaque pixels, "#rrggbb".
QString IconColour(const QIcon& icon) {
  // The loops use the image's real size, which may differ from 16 by 16, and pixels with alpha
  // below 128 are left out: a fully opaque pure red icon averages to "#ff0000", and an icon with
  // no such pixel gives an empty string.
  const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  qint64 r = 0, g = 0, b = 0, n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) < 128) continue;
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
      ++n;
    }
  }
  if (n == 0) return QString();
  return QColor(int(r / n), int(g / n), int(b / n)).name();
}

// The rows of a view's model, depth first: texts of every column, the depth,
// the check state and the icon's colour of the first column where it has them.
void Rows(const QAbstractItemModel* model, const QModelIndex& parent, int depth, QJsonArray* out) {
  const int rows = model->rowCount(parent);
  const int columns = model->columnCount(parent);
  // Each row is appended before its children, so the order is that of a fully expanded tree;
  // children are looked for only under column 0. A root "A" with a child "B" gives depth 0 for A,
  // then depth 1 for B.
  for (int r = 0; r < rows; ++r) {
    QJsonObject row;
    QJsonArray texts;
    for (int c = 0; c < columns; ++c) texts.append(model->index(r, c, parent).data(Qt::DisplayRole).toString());
    row[QStringLiteral("texts")] = texts;
    row[QStringLiteral("depth")] = depth;
    const QVariant check = model->index(r, 0, parent).data(Qt::CheckStateRole);
    // Only Qt::Checked counts as true; a partly checked row gives false.
    if (check.isValid()) row[QStringLiteral("checked")] = check.toInt() == Qt::Checked;
    const QVariant decoration = model->index(r, 0, parent).data(Qt::DecorationRole);
    if (decoration.canConvert<QIcon>() && !decoration.value<QIcon>().isNull()) {
      row[QStringLiteral("icon")] = IconColour(decoration.value<QIcon>());
    }
    out->append(row);
    const QModelIndex first = model->index(r, 0, parent);
    if (model->hasChildren(first)) Rows(model, first, depth + 1, out);
  }
}

// The first item of a view whose text in any column is text.
QModelIndex FindItem(const QAbstractItemModel* model, const QModelIndex& parent, const QString& text) {
  // All columns of a row are compared before that row's children are searched, so the first match
  // is the first in that order; an invalid index means no match.
  const int rows = model->rowCount(parent);
  const int columns = model->columnCount(parent);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const QModelIndex i = model->index(r, c, parent);
      if (i.data(Qt::DisplayRole).toString() == text) return i;
    }
    const QModelIndex first = model->index(r, 0, parent);
    if (model->hasChildren(first)) {
      const QModelIndex inner = FindItem(model, first, text);
      if (inner.isValid()) return inner;
    }
  }
  return {};
}

// The same "a|b" rows that Reply::Rows makes on the client, used to list a view's items in error
// texts.
QStringList AllItemTexts(const QAbstractItemModel* model) {
  QJsonArray rows;
  Rows(model, QModelIndex(), 0, &rows);
  QStringList texts;
  for (const QJsonValue& row : rows) {
    QStringList cells;
    for (const QJsonValue& t : row.toObject()[QStringLiteral("texts")].toArray()) cells << t.toString();
    texts << cells.join(QLatin1Char('|'));
  }
  return texts;
}

QString WidgetText(const QWidget* w) {
  // The first class that matches decides the text; a window of no listed class gives its title,
  // and any other widget an empty text.
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return Plain(b->text());
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) return s->text();
  if (auto* t = qobject_cast<const QTextEdit*>(w)) return t->toPlainText();
  if (auto* p = qobject_cast<const QPlainTextEdit*>(w)) return p->toPlainText();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto* m = qobject_cast<const QMessageBox*>(w)) return m->text();
  if (w->isWindow()) return w->windowTitle();
  return {};
}

// Every widget gets the common fields; classes then add their own, and several share keys
// ("checked", "value", "current_index", "items"). A group box gives "checked" only when it is
// checkable, so an absent "checked" reads as false in Until.
QJsonObject Read(QWidget* w) {
  QJsonObject o;
  o[QStringLiteral("class")] = QString::fromLatin1(w->metaObject()->className());
  o[QStringLiteral("name")] = w->objectName();
  o[QStringLiteral("visible")] = w->isVisible();
  o[QStringLiteral("enabled")] = w->isEnabled();
  o[QStringLiteral("text")] = WidgetText(w);
  o[QStringLiteral("window_title")] = w->window()->windowTitle();
  o[QStringLiteral("window")] = w->window()->objectName();
  o[QStringLiteral("tooltip")] = w->toolTip();
  o[QStringLiteral("rect")] = Rect(w);
  o[QStringLiteral("focus")] = w->hasFocus();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    o[QStringLiteral("checkable")] = b->isCheckable();
    o[QStringLiteral("checked")] = b->isChecked();
  }
  if (auto* g = qobject_cast<QGroupBox*>(w)) {
    if (g->isCheckable()) o[QStringLiteral("checked")] = g->isChecked();
  }
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    o[QStringLiteral("placeholder")] = e->placeholderText();
    o[QStringLiteral("read_only")] = e->isReadOnly();
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    o[QStringLiteral("current_index")] = c->currentIndex();
    o[QStringLiteral("current_text")] = c->currentText();
    QJsonArray items;
    for (int i = 0; i < c->count(); ++i) items.append(c->itemText(i));
    o[QStringLiteral("items")] = items;
  }
  if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
    o[QStringLiteral("value")] = s->value();
    o[QStringLiteral("minimum")] = s->minimum();
    o[QStringLiteral("maximum")] = s->maximum();
  }
  if (auto* d = qobject_cast<QDateTimeEdit*>(w)) {
    o[QStringLiteral("date_time")] = d->dateTime().toString(Qt::ISODate);
  }
  if (auto* p = qobject_cast<QProgressBar*>(w)) o[QStringLiteral("value")] = p->value();
  if (auto* t = qobject_cast<QTabWidget*>(w)) {
    o[QStringLiteral("current_index")] = t->currentIndex();
    o[QStringLiteral("current_text")] = Plain(t->tabText(t->currentIndex()));
    QJsonArray items;
    for (int i = 0; i < t->count(); ++i) items.append(Plain(t->tabText(i)));
    o[QStringLiteral("items")] = items;
  }
  if (auto* t = qobject_cast<QTabBar*>(w)) {
    o[QStringLiteral("current_index")] = t->currentIndex();
    o[QStringLiteral("current_text")] = Plain(t->tabText(t->currentIndex()));
  }
  if (auto* s = qobject_cast<QStackedWidget*>(w)) {
    o[QStringLiteral("current_index")] = s->currentIndex();
    o[QStringLiteral("current_text")] = s->currentWidget() ? s->currentWidget()->objectName() : QString();
  }
  if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
    if (v->model() != nullptr) {
      QJsonArray rows;
      Rows(v->model(), v->rootIndex(), 0, &rows);
      o[QStringLiteral("rows")] = rows;
      // With no current item, the invalid index gives an empty text and row -1.
      o[QStringLiteral("current_text")] = v->currentIndex().data(Qt::DisplayRole).toString();
      o[QStringLiteral("current_row")] = v->currentIndex().row();
    }
  }
  if (auto* m = qobject_cast<QMenu*>(w)) {
    // marked: the entries that show a check mark (checked, or a mark as
    // their icon shown in the menu).
    QJsonArray items, marked;
    for (QAction* a : m->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      items.append(Plain(a->text()));
      if (a->isChecked() || (a->isIconVisibleInMenu() && !a->icon().isNull())) marked.append(Plain(a->text()));
    }
    o[QStringLiteral("items")] = items;
    o[QStringLiteral("marked")] = marked;
  }
  return o;
}

QMessageBox* OpenMessageBox() {
  // The active modal widget is used when it is a message box; otherwise the first visible
  // top-level message box is used.
  if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return m;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMessageBox*>(w)) {
      if (m->isVisible()) return m;
    }
  }
  return nullptr;
}

QMenu* OpenMenu(const QString& name) {
  // With a name, Find's error is dropped, and the menu may be hidden; the menu command checks
  // isVisible itself.
  if (!name.isEmpty()) {
    QString ignored;
    return qobject_cast<QMenu*>(Find(name, &ignored));
  }
  if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) return m;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMenu*>(w)) {
      if (m->isVisible()) return m;
    }
  }
  return nullptr;
}

// The key of a text like "Return" or "Ctrl+PgDown".
bool ParseKey(const QString& text, Qt::Key* key, Qt::KeyboardModifiers* modifiers) {
  // PortableText reads English key names, such as "Ctrl" or "PgDown", whatever the locale.
  const QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
  // Exactly one combination: "Ctrl+A, Ctrl+B" holds two and is rejected.
  if (seq.count() != 1) return false;
  const int combined = seq[0];
  *key = Qt::Key(combined & ~int(Qt::KeyboardModifierMask));
  *modifiers = Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask));
  // The modifier mask splits the combination, so "Ctrl+PgDown" gives Key_PageDown with
  // ControlModifier; a text that yields no key code, or an unknown one, is refused.
  return *key != 0 && *key != Qt::Key_unknown;
}

bool Until(QWidget* w, const QString& until, const QString& text, QString* state) {
  // A null widget means Find matched nothing, and only "gone" holds then.
  if (w == nullptr) {
    *state = QStringLiteral("not there");
    return until == QLatin1String("gone");
  }
  const QJsonObject r = Read(w);
  *state = QStringLiteral("%1, %2, text \"%3\"")
               .arg(w->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"),
                    w->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"), WidgetText(w));
  // "gone" also holds for a widget that still exists but is hidden; "enabled" needs the widget
  // visible as well, while "disabled" does not.
  if (until == QLatin1String("exists")) return true;
  if (until == QLatin1String("gone")) return !w->isVisible();
  if (until == QLatin1String("visible")) return w->isVisible();
  if (until == QLatin1String("hidden")) return !w->isVisible();
  if (until == QLatin1String("enabled")) return w->isVisible() && w->isEnabled();
  if (until == QLatin1String("disabled")) return !w->isEnabled();
  // "checked" comes from Read, so a widget without a check state counts as unchecked.
  if (until == QLatin1String("checked")) return r[QStringLiteral("checked")].toBool();
  if (until == QLatin1String("unchecked")) return !r[QStringLiteral("checked")].toBool();
  if (until == QLatin1String("text")) return WidgetText(w) == text;
  if (until == QLatin1String("text_contains")) return WidgetText(w).contains(text);
  return false;
}

// Types text into w as a keyboard does, one character at a time. QTest's
// key clicks take ASCII only (they abort on any other character); a
// character beyond it comes as the key event a keyboard layout or input
// method gives for it: no key code, the character as its text.
void TypeText(QWidget* w, const QString& text) {
  // A key may delete the widget (Return closing a dialog, for one); the guard ends the typing
  // then.
  QPointer<QWidget> guard(w);
  for (int i = 0; i < text.size() && guard; ++i) {
    const QChar c = text.at(i);
    // Only printable ASCII, 0x20 to 0x7e, goes through keyClick; control characters such as '\n'
    // come as text-only key events, like other characters.
    if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
      QTest::keyClick(guard, c.toLatin1());
      continue;
    }
    // A character beyond the Basic Multilingual Plane is one key: both halves.
    const int n = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString one = text.mid(i, n);
    i += n - 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, one);
    QApplication::sendEvent(guard, &press);
    if (!guard) break;
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, one);
    QApplication::sendEvent(guard, &release);
  }
}

}  // namespace

Driver::Driver(const QString& socketPath, QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
  // Removes a leftover socket at the path so listen can bind it again; UserAccessOption limits the
  // socket to the program's user.
  QLocalServer::removeServer(socketPath);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // When listening fails, only a warning is printed and the program runs on without a driver, so
  // the client's Connect ends with "no driver answered".
  if (!m_server->listen(socketPath)) {
    qWarning("velko_drive: cannot listen on %s: %s", qPrintable(socketPath), qPrintable(m_server->errorString()));
    return;
  }
  connect(m_server, &QLocalServer::newConnection, this, &Driver::OnNewConnection);
}

Driver::~Driver() = default;

void Driver::OnNewConnection() {
  while (QLocalSocket* s = m_server->nextPendingConnection()) {
    // One test at a time: a new connection replaces the old one.
    if (m_socket) m_socket->deleteLater();
    // An action still to begin keeps the new test's commands waiting.
    m_socket = s;
    // A partial line from the old test must not join the new test's first command, so the buffer
    // is cleared; m_busy is left as it is.
    m_input.clear();
    connect(s, &QLocalSocket::readyRead, this, &Driver::OnReadyRead);
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
  }
}

void Driver::OnReadyRead() {
  if (!m_socket) return;
  // A read may hold part of a line or several lines; Pump splits them.
  m_input += m_socket->readAll();
  Pump();
}

void Driver::Pump() {
  // Start normally leaves m_busy set, which ends this loop until Try, or Later's timer, clears it
  // and queues Pump again. Requests that Start rejects at once leave m_busy clear, so the next
  // line is handled at once.
  while (!m_busy) {
    const int end = m_input.indexOf('\n');
    if (end < 0) return;
    const QByteArray line = m_input.left(end);
    m_input.remove(0, end + 1);
    // Blank lines are skipped and get no reply.
    if (line.trimmed().isEmpty()) continue;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (!doc.isObject()) {
      // A line that is not a JSON object still gets an error reply, so the client's wait for one
      // answer per command ends.
      Send({{QStringLiteral("ok"), false},
            {QStringLiteral("error"), QStringLiteral("not a JSON object: %1").arg(parseError.errorString())}});
      continue;
    }
    Start(doc.object());
  }
}

void Driver::Send(const QJsonObject& reply) {
  if (!m_socket) return;
  // One compact line ending in '\n', as the client reads answers; flush writes it out now rather
  // than on a later event-loop turn. With no socket, the reply is dropped.
  m_socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
  m_socket->flush();
}

void Driver::Later(std::function<void()> action) {
  m_busy = true;
  // The action runs from a later event-loop turn, after Try has sent the reply.
  QTimer::singleShot(0, this, [this, action] {
    m_busy = false;
    // Pump is queued before the action runs, so the next commands are also served from inside any
    // nested event loop the action enters, such as a modal dialog's exec.
    QTimer::singleShot(0, this, &Driver::Pump);
    action();
  });
}

void Driver::Try(const Attempt& attempt, int timeoutMs, QElapsedTimer clock) {
  QJsonObject reply;
  QString error;
  const Step step = attempt(&reply, &error);
  // Each retry gets the same clock, so the timeout counts from Start: with 10000 ms it tries about
  // every 50 ms, and the last Retry becomes an error such as "... (after 10030 ms)". A timeout of
  // 0 or less allows a single attempt; Step::Fail ends at once.
  if (step == Step::Retry && clock.elapsed() < timeoutMs) {
    QTimer::singleShot(kPollMs, this, [this, attempt, timeoutMs, clock] { Try(attempt, timeoutMs, clock); });
    return;
  }
  if (step == Step::Done) {
    reply[QStringLiteral("ok")] = true;
  } else {
    reply[QStringLiteral("ok")] = false;
    reply[QStringLiteral("error")] =
        step == Step::Retry ? QStringLiteral("%1 (after %2 ms)").arg(error).arg(clock.elapsed()) : error;
  }
  // An attempt that called Later has left m_busy set and marked its reply "deferred"; then m_busy
  // stays set until Later's timer fires. The marker is removed, so the client never sees it.
  const bool deferred = m_busy && reply.contains(QStringLiteral("ok")) && reply[QStringLiteral("deferred")].toBool();
  reply.remove(QStringLiteral("deferred"));
  Send(reply);
  // Without deferred input, the command is over: m_busy is cleared, and Pump is queued for lines
  // that came in meanwhile.
  if (!deferred) {
    m_busy = false;
    QTimer::singleShot(0, this, &Driver::Pump);
  }
}

void Driver::Start(const QJsonObject& request) {
  const QString cmd = request[QStringLiteral("cmd")].toString();
  const QString name = request[QStringLiteral("name")].toString();
  const QString text = request[QStringLiteral("text")].toString();
  // A request whose "timeout" is not a number gets 0 from toInt, and so a single attempt.
  const int timeoutMs = request.contains(QStringLiteral("timeout")) ? request[QStringLiteral("timeout")].toInt()
                                                                     : kDefaultTimeoutMs;
  Attempt attempt;

  // A widget that is there, visible and (for actions) enabled.
  auto ready = [name](bool mustBeEnabled, QWidget** out, QString* error) {
    QWidget* w = Find(name, error);
    if (w == nullptr) return false;
    if (!w->isVisible()) {
      *error = QStringLiteral("%1 is not visible").arg(Describe(w));
      return false;
    }
    if (mustBeEnabled && !w->isEnabled()) {
      *error = QStringLiteral("%1 is disabled").arg(Describe(w));
      return false;
    }
    // A user cannot reach a window that an open modal dialog blocks.
    QWidget* modal = QApplication::activeModalWidget();
    // An action is refused only when the widget lies outside the modal window and its descendants,
    // and its window is not a menu, such as a popup opened from the dialog.
    if (mustBeEnabled && modal != nullptr && w->window() != modal && !modal->isAncestorOf(w) &&
        qobject_cast<QMenu*>(w->window()) == nullptr) {
      *error = QStringLiteral("%1 is behind the open modal window %2").arg(Describe(w), Describe(modal));
      return false;
    }
    *out = w;
    return true;
  };

  if (cmd == QLatin1String("windows")) {
    // Lists every top-level widget, hidden ones too, and never retries.
    attempt = [](QJsonObject* reply, QString*) {
      QJsonArray list;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        list.append(QJsonObject{{QStringLiteral("name"), w->objectName()},
                                {QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
                                {QStringLiteral("title"), w->windowTitle()},
                                {QStringLiteral("visible"), w->isVisible()},
                                {QStringLiteral("modal"), w->isModal()},
                                {QStringLiteral("active"), QApplication::activeWindow() == w},
                                {QStringLiteral("rect"), Rect(w)}});
      }
      (*reply)[QStringLiteral("windows")] = list;
      QWidget* modal = QApplication::activeModalWidget();
      (*reply)[QStringLiteral("modal")] = modal ? modal->objectName() : QString();
      return Step::Done;
    };
  } else if (cmd == QLatin1String("read")) {
    attempt = [name](QJsonObject* reply, QString* error) {
      QWidget* w = Find(name, error);
      // Retries only while no widget matches; a hidden widget is read as it is.
      if (w == nullptr) return Step::Retry;
      *reply = Read(w);
      return Step::Done;
    };
  } else if (cmd == QLatin1String("wait")) {
    const QString until = request[QStringLiteral("until")].toString();
    static const QStringList kinds = {QStringLiteral("exists"),  QStringLiteral("gone"),
                                      QStringLiteral("visible"), QStringLiteral("hidden"),
                                      QStringLiteral("enabled"), QStringLiteral("disabled"),
                                      QStringLiteral("checked"), QStringLiteral("unchecked"),
                                      QStringLiteral("text"),    QStringLiteral("text_contains")};
    // Checked here, so a misspelt condition fails at once instead of after the whole timeout.
    if (!kinds.contains(until)) {
      Send({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("unknown until \"%1\"").arg(until)}});
      return;
    }
    attempt = [name, until, text](QJsonObject* reply, QString* error) {
      QString ignored, state;
      // Find's error is ignored, because a missing widget is itself the answer for "gone"; the
      // reply holds the widget's fields only when one was found.
      QWidget* w = Find(name, &ignored);
      if (Until(w, until, text, &state)) {
        if (w != nullptr) *reply = Read(w);
        return Step::Done;
      }
      *error = QStringLiteral("\"%1\" not %2%3: it is %4")
                   .arg(name, until, text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text), state);
      return Step::Retry;
    };
  } else if (cmd == QLatin1String("click") || cmd == QLatin1String("double_click") ||
             cmd == QLatin1String("right_click")) {
    const QString item = request[QStringLiteral("item")].toString();
    const QJsonArray posArray = request[QStringLiteral("pos")].toArray();
    // pos is used only with exactly two elements; otherwise the click goes to the widget's centre.
    const bool hasPos = posArray.size() == 2;
    const QPoint givenPos(posArray.at(0).toInt(), posArray.at(1).toInt());
    attempt = [this, ready, cmd, item, hasPos, givenPos](QJsonObject* reply, QString* error) {
      QWidget* w = nullptr;
      if (!ready(true, &w, error)) return Step::Retry;
      QWidget* target = w;
      QPoint pos = hasPos ? givenPos : w->rect().center();
      // With an item, pos is replaced by the item's centre, and the events go to the viewport,
      // which receives an item view's mouse events.
      if (!item.isEmpty()) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (view == nullptr || view->model() == nullptr) {
          *error = QStringLiteral("%1 is not a list, tree or table").arg(Describe(w));
          // Not a view will not change by waiting, so this fails at once; a missing or hidden item
          // is retried instead.
          return Step::Fail;
        }
        const QModelIndex index = FindItem(view->model(), view->rootIndex(), item);
        if (!index.isValid()) {
          *error = QStringLiteral("%1 has no item \"%2\"; it has: %3")
                       .arg(Describe(w), item, AllItemTexts(view->model()).join(QStringLiteral("; ")));
          return Step::Retry;
        }
        // Scrolling first lets visualRect lie inside the viewport; an item still outside it is
        // retried.
        view->scrollTo(index);
        const QRect r = view->visualRect(index);
        if (!r.isValid() || !view->viewport()->rect().intersects(r)) {
          *error = QStringLiteral("item \"%1\" of %2 is not shown").arg(item, Describe(w));
          return Step::Retry;
        }
        target = view->viewport();
        pos = r.center();
      }
      (*reply)[QStringLiteral("deferred")] = true;
      QPointer<QWidget> guard(target);
      Later([guard, cmd, pos] {
        if (!guard) return;
        // The real pointer is moved to the point before the synthetic events.
        QCursor::setPos(guard->mapToGlobal(pos));
        if (cmd == QLatin1String("click")) {
          QTest::mouseClick(guard, Qt::LeftButton, Qt::NoModifier, pos);
        } else if (cmd == QLatin1String("double_click")) {
          // Press, release, double-click, release, each step skipped once an earlier event has
          // deleted the widget.
          QTest::mousePress(guard, Qt::LeftButton, Qt::NoModifier, pos);
          if (guard) QTest::mouseRelease(guard, Qt::LeftButton, Qt::NoModifier, pos);
          if (guard) QTest::mouseDClick(guard, Qt::LeftButton, Qt::NoModifier, pos);
          if (guard) QTest::mouseRelease(guard, Qt::LeftButton, Qt::NoModifier, pos);
        } else {
          // As the window system does on this platform: the press, then
          // the context menu request, then the release.
          QTest::mousePress(guard, Qt::RightButton, Qt::NoModifier, pos);
          if (guard) {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, guard->mapToGlobal(pos));
            QApplication::sendEvent(guard, &menu);
          }
          if (guard) QTest::mouseRelease(guard, Qt::RightButton, Qt::NoModifier, pos);
        }
      });
      return Step::Done;
    };
  } else if (cmd == QLatin1String("type")) {
    // replace is true unless the request sets "replace" to false.
    const bool replace = !request.contains(QStringLiteral("replace")) || request[QStringLiteral("replace")].toBool();
    attempt = [this, ready, text, replace](QJsonObject* reply, QString* error) {
      QWidget* w = nullptr;
      if (!ready(true, &w, error)) return Step::Retry;
      (*reply)[QStringLiteral("deferred")] = true;
      QPointer<QWidget> guard(w);
      Later([guard, text, replace] {
        if (!guard) return;
        // The widget gets the focus first; Ctrl+A then Delete clear its old text in editors that
        // select all on Ctrl+A.
        guard->setFocus(Qt::MouseFocusReason);
        if (replace) QTest::keyClick(guard, Qt::Key_A, Qt::ControlModifier);
        if (guard && replace) QTest::keyClick(guard, Qt::Key_Delete);
        if (guard) TypeText(guard, text);
      });
      return Step::Done;
    };
  } else if (cmd == QLatin1String("key")) {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const QString keyText = request[QStringLiteral("key")].toString();
    // The key is parsed once, here; an unknown key fails at once.
    if (!ParseKey(keyText, &key, &modifiers)) {
      Send({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("unknown key \"%1\"").arg(keyText)}});
      return;
    }
    attempt = [this, ready, name, key, modifiers](QJsonObject* reply, QString* error) {
      QWidget* w = nullptr;
      // With no name, the focus widget, else the active modal widget, else the active window gets
      // the key, with none of ready()'s checks.
      if (name.isEmpty()) {
        w = QApplication::focusWidget();
        if (w == nullptr) w = QApplication::activeModalWidget();
        if (w == nullptr) w = QApplication::activeWindow();
        if (w == nullptr) {
          *error = QStringLiteral("no widget has the keyboard focus");
          return Step::Retry;
        }
      } else if (!ready(true, &w, error)) {
        return Step::Retry;
      }
      (*reply)[QStringLiteral("deferred")] = true;
      QPointer<QWidget> guard(w);
      Later([guard, key, modifiers] {
        if (guard) QTest::keyClick(guard, key, modifiers);
      });
      return Step::Done;
    };
  } else if (cmd == QLatin1String("choose")) {
    attempt = [this, ready, text](QJsonObject* reply, QString* error) {
      QWidget* w = nullptr;
      if (!ready(true, &w, error)) return Step::Retry;
      auto* combo = qobject_cast<QComboBox*>(w);
      if (combo == nullptr) {
        *error = QStringLiteral("%1 is not a combo box").arg(Describe(w));
        return Step::Fail;
      }
      // findText matches the whole text, case-sensitively.
      const int target = combo->findText(text);
      if (target < 0) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        *error = QStringLiteral("%1 offers no \"%2\"; it offers: %3").arg(Describe(w), text, items.join(QStringLiteral("; ")));
        return Step::Retry;
      }
      (*reply)[QStringLiteral("deferred")] = true;
      QPointer<QComboBox> guard(combo);
      Later([guard, target] {
        if (!guard) return;
        guard->setFocus(Qt::TabFocusReason);
        // The arrow keys, as a user picks without opening the list.
        for (int guardSteps = 0; guard && guard->currentIndex() != target && guardSteps < 1000; ++guardSteps) {
          QTest::keyClick(guard, guard->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        }
      });
      return Step::Done;
    };
  } else if (cmd == QLatin1String("menu")) {
    // No ready() here: the menu only has to be visible.
    attempt = [this, name, text](QJsonObject* reply, QString* error) {
      QMenu* menu = OpenMenu(name);
      if (menu == nullptr || !menu->isVisible()) {
        *error = QStringLiteral("no menu is open");
        return Step::Retry;
      }
      QAction* found = nullptr;
      QStringList offered;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        offered << Plain(a->text());
        // When several visible entries carry the text, the last of them is used.
        if (Plain(a->text()) == text) found = a;
      }
      if (found == nullptr) {
        *error = QStringLiteral("the menu %1 has no entry \"%2\"; it has: %3")
                     .arg(Describe(menu), text, offered.join(QStringLiteral("; ")));
        return Step::Retry;
      }
      // A disabled entry is retried, since it may be enabled before the timeout.
      if (!found->isEnabled()) {
        *error = QStringLiteral("the menu entry \"%1\" is disabled").arg(text);
        return Step::Retry;
      }
      // actionGeometry is in the menu's coordinates; moving there before the click lets the menu
      // highlight the entry first.
      const QPoint pos = menu->actionGeometry(found).center();
      (*reply)[QStringLiteral("deferred")] = true;
      QPointer<QMenu> guard(menu);
      Later([guard, pos] {
        if (!guard) return;
        QCursor::setPos(guard->mapToGlobal(pos));
        QTest::mouseMove(guard, pos);
        if (guard) QTest::mouseClick(guard, Qt::LeftButton, Qt::NoModifier, pos);
      });
      return Step::Done;
    };
  } else if (cmd == QLatin1String("message_box")) {
    // Only reads the box, so nothing is deferred.
    attempt = [](QJsonObject* reply, QString* error) {
      QMessageBox* box = OpenMessageBox();
      if (box == nullptr) {
        *error = QStringLiteral("no message box is open");
        return Step::Retry;
      }
      (*reply)[QStringLiteral("title")] = box->windowTitle();
      (*reply)[QStringLiteral("text")] = box->text();
      (*reply)[QStringLiteral("informative")] = box->informativeText();
      QJsonArray buttons;
      for (QAbstractButton* b : box->buttons()) buttons.append(Plain(b->text()));
      (*reply)[QStringLiteral("buttons")] = buttons;
      return Step::Done;
    };
  } else if (cmd == QLatin1String("press")) {
    attempt = [this, name, text](QJsonObject* reply, QString* error) {
      QWidget* scope = nullptr;
      if (!name.isEmpty()) {
        scope = Find(name, error);
        if (scope == nullptr) return Step::Retry;
      } else {
        // With no name, the open message box is searched, else the active modal dialog.
        scope = OpenMessageBox();
        if (scope == nullptr) scope = QApplication::activeModalWidget();
        if (scope == nullptr) {
          *error = QStringLiteral("no message box or modal dialog is open");
          return Step::Retry;
        }
      }
      QAbstractButton* found = nullptr;
      QStringList offered;
      for (QAbstractButton* b : scope->findChildren<QAbstractButton*>()) {
        if (!b->isVisible()) continue;
        offered << Plain(b->text());
        // The first visible button with the text wins; when it is disabled, the command retries
        // even if a later button with the same text is enabled.
        if (found == nullptr && Plain(b->text()) == text) found = b;
      }
      if (found == nullptr || !found->isEnabled()) {
        *error = QStringLiteral("%1 has no enabled button \"%2\"; it has: %3")
                     .arg(Describe(scope), text, offered.join(QStringLiteral("; ")));
        return Step::Retry;
      }
      (*reply)[QStringLiteral("deferred")] = true;
      QPointer<QAbstractButton> guard(found);
      Later([guard] {
        // With no position given, QTest clicks the button's centre.
        if (guard) QTest::mouseClick(guard, Qt::LeftButton);
      });
      return Step::Done;
    };
  } else if (cmd == QLatin1String("grab")) {
    const QString path = request[QStringLiteral("path")].toString();
    const bool screen = request[QStringLiteral("screen")].toBool();
    // A missing path fails at once.
    if (path.isEmpty()) {
      Send({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("grab needs a path")}});
      return;
    }
    attempt = [ready, name, path, screen](QJsonObject* reply, QString* error) {
      QWidget* w = nullptr;
      if (name.isEmpty()) {
        // With no name, the active modal widget or else the active window is grabbed; ready(false)
        // accepts a disabled widget but not a hidden one.
        w = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
        if (w == nullptr) {
          *error = QStringLiteral("no window is active");
          return Step::Retry;
        }
      } else if (!ready(false, &w, error)) {
        return Step::Retry;
      }
      QPixmap picture;
      if (screen) {
        QScreen* s = w->screen();
        const QPoint g = w->mapToGlobal(QPoint(0, 0));
        const QPoint origin = s->geometry().topLeft();
        // grabWindow(0, ...) takes coordinates from the screen's top-left: a widget at global
        // (2000, 100) on a screen starting at (1920, 0) is grabbed at (80, 100), together with
        // anything drawn over it.
        picture = s->grabWindow(0, g.x() - origin.x(), g.y() - origin.y(), w->width(), w->height());
      } else {
        // grab renders the widget itself, whatever covers it on the screen.
        picture = w->grab();
      }
      // Missing folders are made first; when they cannot be made, the failed save reports it.
      QDir().mkpath(QFileInfo(path).absolutePath());
      if (picture.isNull() || !picture.save(path, "PNG")) {
        *error = QStringLiteral("cannot save a picture of %1 to %2").arg(Describe(w), path);
        return Step::Fail;
      }
      (*reply)[QStringLiteral("width")] = picture.width();
      (*reply)[QStringLiteral("height")] = picture.height();
      return Step::Done;
    };
  } else {
    // An unknown command fails at once, before m_busy is set, so Pump goes on with the next line.
    Send({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("unknown command \"%1\"").arg(cmd)}});
    return;
  }

  // Set before the first attempt so that Pump waits; Try clears it, or leaves it to Later's timer.
  m_busy = true;
  QElapsedTimer clock;
  clock.start();
  Try(attempt, timeoutMs, clock);
}

}  // namespace drive
}  // namespace velko

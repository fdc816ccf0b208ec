// velko_drive: drives a Qt Widgets program as a user would, for tests in
// another process. It listens on a local socket and takes one JSON object per
// line; each gets one JSON line back: {"ok":true,...} or {"ok":false,"error":...}.
// It only walks Qt's widget tree and sends the events a mouse and a keyboard
// would: it knows nothing of the program's own classes.
//
// Widgets are named by object name, or by a path "outer/inner" of object
// names (each part found anywhere below the one before). The search looks at
// the open popup, then the active modal dialog, then every visible top-level
// window, then hidden ones; a visible match wins over a hidden one.
//
// Commands (fields other than "cmd"; "timeout" in ms, default 10000, is how
// long the driver waits for the widget to be there, visible and enabled):
//   windows                                      top-level windows
//   read        name                             state of a widget: class, visible, enabled,
//                                                text, checked, current index/text, items
//                                                (combo box, menu; "marked": menu entries
//                                                with a check mark), rows (list, tree, table:
//                                                texts, depth, checked, icon colour)
//   wait        name until [text] [timeout]      until: exists gone visible hidden
//                                                enabled disabled checked unchecked
//                                                text (equals "text") text_contains
//   click       name [item] [pos:[x,y]]          left click; on an item of a view by its text
//   double_click, right_click                    the same with a double or a right click
//   type        name text [replace=true]         keys into an editor (Ctrl+A first when replace)
//   key         [name] key                       one key, e.g. "Return", "Ctrl+PgDown"
//   choose      name text                        picks a combo box entry with the arrow keys
//   menu        text [name]                      clicks an entry of the open menu
//   message_box                                  title, text and buttons of the open message box
//   press       text [name]                      clicks the button with that text in the
//                                                open message box or modal dialog (or below name)
//   grab        [name] path [screen=false]       saves a PNG: the widget's own painting, or
//                                                with screen the display's pixels at its place
//                                                (pictures drawn into native windows included)
// Clicks, keys and menu entries run right after the answer is sent, so that
// an action that opens a modal dialog does not hold the answer back.
#pragma once

#include <functional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace velko {
namespace drive {

class Driver : public QObject {
  Q_OBJECT

 public:
  explicit Driver(const QString& socketPath, QObject* parent = nullptr);
  ~Driver() override;

 private:
  // What one attempt at a command came to.
  enum class Step { Done, Retry, Fail };
  using Attempt = std::function<Step(QJsonObject* reply, QString* error)>;

  void OnNewConnection();
  void OnReadyRead();
  void Pump();
  void Start(const QJsonObject& request);
  void Try(const Attempt& attempt, int timeoutMs, QElapsedTimer clock);
  void Send(const QJsonObject& reply);
  // Runs action right after this turn of the event loop; further commands
  // wait until it has begun.
  void Later(std::function<void()> action);

  QLocalServer* m_server = nullptr;
  QPointer<QLocalSocket> m_socket;
  QByteArray m_input;   // bytes of lines not yet taken
  bool m_busy = false;  // a command is running (waiting, or its action not yet begun)
};

}  // namespace drive
}  // namespace velko

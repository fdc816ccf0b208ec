// The test's side of velko_drive (driver.h): one connection to the driver in
// the program under test, one command at a time. Every call returns a Reply
// whose error says what went wrong in words a failing test can print.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace velko {
namespace drive {

struct Reply {
  bool ok = false;
  QJsonObject body;   // the driver's answer (fields of the command)
  std::string error;  // why not ok: the driver's text, or what broke the connection

  explicit operator bool() const { return ok; }
  QString Text(const char* field) const { return body[QLatin1String(field)].toString(); }
  bool Flag(const char* field) const { return body[QLatin1String(field)].toBool(); }
  int Int(const char* field) const { return body[QLatin1String(field)].toInt(); }
  QStringList List(const char* field) const;
  // The rows of a list, tree or table: each row's texts joined by '|'.
  QStringList Rows() const;
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to the driver's socket, trying again until limit (the program
  // may still be starting).
  bool Connect(const std::string& socketPath, std::chrono::milliseconds limit, std::string* error);
  bool Connected() const { return m_fd >= 0; }
  void Close();

  // Sends one command and waits for its answer: the command's own timeout
  // (default 10 s) and a margin for a busy machine.
  Reply Call(QJsonObject command);

  // ---- the commands (see driver.h) --------------------------------------
  Reply Windows();
  Reply Read(const QString& name, int timeoutMs = 10000);
  Reply Wait(const QString& name, const QString& until, int timeoutMs = 10000, const QString& text = QString());
  Reply Click(const QString& name, int timeoutMs = 10000);
  Reply ClickAt(const QString& name, int x, int y, int timeoutMs = 10000);
  // mode: "click", "double_click" or "right_click"; item: an item's text in a view.
  Reply ClickItem(const QString& name, const QString& item, const QString& mode = QStringLiteral("click"),
                  int timeoutMs = 10000);
  Reply RightClick(const QString& name, int timeoutMs = 10000);
  Reply DoubleClick(const QString& name, int timeoutMs = 10000);
  Reply Type(const QString& name, const QString& text, bool replace = true, int timeoutMs = 10000);
  Reply Key(const QString& name, const QString& key, int timeoutMs = 10000);
  Reply Choose(const QString& name, const QString& text, int timeoutMs = 10000);
  Reply Menu(const QString& text, int timeoutMs = 10000, const QString& menuName = QString());
  Reply MessageBox(int timeoutMs = 10000);
  Reply Press(const QString& text, int timeoutMs = 10000, const QString& scope = QString());
  Reply Grab(const QString& name, const QString& path, bool screen = false, int timeoutMs = 10000);

 private:
  int m_fd = -1;
  std::string m_input;  // bytes after the last answer line
};

}  // namespace drive
}  // namespace velko

/*
 * Sends commands as JSON objects, one per line, over a Unix stream socket to the driver inside the
 * program under test, and turns each newline-ended JSON answer into a Reply. Connect must succeed
 * before Call does anything but report "not connected". Call writes one command, then waits for
 * exactly one answer line, bounded by the command's own timeout plus a margin. Bytes read past
 * that line stay in m_input for the next Call. Each named command only builds the object for Call,
 * with "cmd" and its fields.
 */
#include "drive_client.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include <QJsonDocument>

namespace velko {
namespace drive {

namespace {

// Added to the command's own timeout: a command with "timeout" 10000 gets 70000 ms to answer, and
// its error then says "70 s".
constexpr int kMarginMs = 60000;  // what a busy machine may add to a command's own time

std::string Str(const QString& s) { return s.toStdString(); }

// Prefixes every error with the command in short form; only string fields that are not empty are
// shown, so {"cmd":"type","name":"edit","text":"hi","timeout":5000} becomes `type name="edit"
// text="hi"`.
std::string Describe(const QJsonObject& command) {
  std::string d = Str(command[QStringLiteral("cmd")].toString());
  for (const char* field : {"name", "item", "text", "key", "until"}) {
    const QString v = command[QLatin1String(field)].toString();
    if (!v.isEmpty()) d += std::string(" ") + field + "=\"" + Str(v) + "\"";
  }
  return d;
}

}  // namespace

// A missing or non-array field gives an empty list; elements that are not strings become empty
// strings.
QStringList Reply::List(const char* field) const {
  QStringList out;
  for (const QJsonValue& v : body[QLatin1String(field)].toArray()) out << v.toString();
  return out;
}

// Uses the same join as the driver's own item listing: a row {"texts":["a","b"]} becomes "a|b",
// and a row without texts becomes "".
QStringList Reply::Rows() const {
  QStringList out;
  for (const QJsonValue& row : body[QStringLiteral("rows")].toArray()) {
    QStringList cells;
    for (const QJsonValue& t : row.toObject()[QStringLiteral("texts")].toArray()) cells << t.toString();
    out << cells.join(QLatin1Char('|'));
  }
  return out;
}

Client::~Client() { Close(); }

// Also drops buffered input, because bytes of an answer from an old connection must not be read as
// the answer of a new one.
void Client::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_input.clear();
}

// Any earlier connection is closed first, so a failed Connect always leaves the client
// unconnected.
bool Client::Connect(const std::string& socketPath, std::chrono::milliseconds limit, std::string* error) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room in sun_path for its terminating NUL, which memcpy copies below.
  if (socketPath.size() >= sizeof(addr.sun_path)) {
    *error = "the driver's socket path is too long: " + socketPath;
    return false;
  }
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string last = "nothing listens there yet";
  // A do-while loop, so even a limit of zero gets one try; each failure closes its socket and
  // waits 100 ms, and `last` keeps the reason of the latest failure for the message.
  do {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = std::string("socket: ") + strerror(errno);
      return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      m_fd = fd;
      return true;
    }
    last = strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  *error = "no driver answered at " + socketPath + " (" + last +
           "): the program did not start, or the driver plugin was not loaded";
  return false;
}

Reply Client::Call(QJsonObject command) {
  Reply reply;
  const std::string what = Describe(command);
  if (m_fd < 0) {
    reply.error = what + ": not connected to the program";
    return reply;
  }
  // Reads the same "timeout" the driver uses; the default of 10000 ms is the driver's own default.
  const int ownMs = command.contains(QStringLiteral("timeout")) ? command[QStringLiteral("timeout")].toInt() : 10000;
  // Compact JSON has no line breaks, so the added '\n' is the only one and marks where the command
  // ends.
  const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
  // send may write part of the line, so the loop continues from `sent`; MSG_NOSIGNAL makes a
  // closed peer come back as an error rather than a SIGPIPE.
  for (qsizetype sent = 0; sent < line.size();) {
    const ssize_t n = ::send(m_fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reply.error = what + ": the program closed the connection (did it exit or crash?)";
      Close();
      return reply;
    }
    sent += n;
  }
  // The deadline starts once the whole command has been sent.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ownMs + kMarginMs);
  size_t newline;
  // An earlier read may already hold the answer's newline, so the buffer is checked before any
  // wait.
  while ((newline = m_input.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      reply.error = what + ": the program did not answer within " + std::to_string((ownMs + kMarginMs) / 1000) +
                    " s (is its window thread stuck?)";
      Close();
      return reply;
    }
    pollfd p{m_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll timeout loops back, and the deadline check above then reports it.
    if (r <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reply.error = what + ": the program closed the connection (did it exit or crash?)";
      Close();
      return reply;
    }
    m_input.append(buffer, size_t(n));
  }
  // Only the first line is this command's answer; the bytes after it stay buffered.
  const std::string answer = m_input.substr(0, newline);
  m_input.erase(0, newline + 1);
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
  // An answer that is not a JSON object is reported, but the connection stays open.
  if (!doc.isObject()) {
    reply.error = what + ": the driver's answer is not JSON: " + answer.substr(0, 200);
    return reply;
  }
  reply.body = doc.object();
  // A missing or non-boolean "ok" counts as failure, and the driver's "error" text becomes the
  // Reply's error.
  reply.ok = reply.body[QStringLiteral("ok")].toBool();
  if (!reply.ok) reply.error = what + ": " + Str(reply.body[QStringLiteral("error")].toString());
  return reply;
}

Reply Client::Windows() { return Call({{QStringLiteral("cmd"), QStringLiteral("windows")}}); }

Reply Client::Read(const QString& name, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("read")}, {QStringLiteral("name"), name},
               {QStringLiteral("timeout"), timeoutMs}});
}

// "text" is always sent, even when empty; the driver compares against it only for the "text" and
// "text_contains" conditions.
Reply Client::Wait(const QString& name, const QString& until, int timeoutMs, const QString& text) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("wait")}, {QStringLiteral("name"), name},
               {QStringLiteral("until"), until}, {QStringLiteral("text"), text},
               {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::Click(const QString& name, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("click")}, {QStringLiteral("name"), name},
               {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::ClickAt(const QString& name, int x, int y, int timeoutMs) {
  // The driver uses "pos" only when it has exactly two elements, measured in the widget's own
  // coordinates, and ignores it when an item is given.
  return Call({{QStringLiteral("cmd"), QStringLiteral("click")}, {QStringLiteral("name"), name},
               {QStringLiteral("pos"), QJsonArray{x, y}}, {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::ClickItem(const QString& name, const QString& item, const QString& mode, int timeoutMs) {
  // mode is sent as the command itself, so it must be one of the three click commands the driver
  // knows.
  return Call({{QStringLiteral("cmd"), mode}, {QStringLiteral("name"), name}, {QStringLiteral("item"), item},
               {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::RightClick(const QString& name, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("right_click")}, {QStringLiteral("name"), name},
               {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::DoubleClick(const QString& name, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("double_click")}, {QStringLiteral("name"), name},
               {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::Type(const QString& name, const QString& text, bool replace, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("type")}, {QStringLiteral("name"), name},
               {QStringLiteral("text"), text}, {QStringLiteral("replace"), replace},
               {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::Key(const QString& name, const QString& key, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("key")}, {QStringLiteral("name"), name},
               {QStringLiteral("key"), key}, {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::Choose(const QString& name, const QString& text, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("choose")}, {QStringLiteral("name"), name},
               {QStringLiteral("text"), text}, {QStringLiteral("timeout"), timeoutMs}});
}

// An empty menuName makes the driver use the open popup menu or a visible top-level menu.
Reply Client::Menu(const QString& text, int timeoutMs, const QString& menuName) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("menu")}, {QStringLiteral("text"), text},
               {QStringLiteral("name"), menuName}, {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::MessageBox(int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("message_box")}, {QStringLiteral("timeout"), timeoutMs}});
}

// An empty scope makes the driver search the open message box, or else the active modal dialog.
Reply Client::Press(const QString& text, int timeoutMs, const QString& scope) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("press")}, {QStringLiteral("text"), text},
               {QStringLiteral("name"), scope}, {QStringLiteral("timeout"), timeoutMs}});
}

Reply Client::Grab(const QString& name, const QString& path, bool screen, int timeoutMs) {
  return Call({{QStringLiteral("cmd"), QStringLiteral("grab")}, {QStringLiteral("name"), name},
               {QStringLiteral("path"), path}, {QStringLiteral("screen"), screen},
               {QStringLiteral("timeout"), timeoutMs}});
}

}  // namespace drive
}  // namespace velko

// The search panel's side of the download dialog, in one place: the panel
// makes the dialog here (hidden, with the panel as parent, deleted by the
// panel's destructor), feeds it every camera answer page, a changed camera
// record and the camera's end of downloads (message 73), relays its pause
// request for the playback wall, shows it modally from the "Download" button
// and hides it when the main window closes.
#include <QDialog>

#include "QDownload.h"
#include "fileplay.h"

void fileplay::initDownloadDialog() {
  auto* dialog = new QDownload(this);
  dialog->hide();
  m_download = dialog;
  connect(this, &fileplay::SendUpdateToDownload, dialog, &QDownload::updateTabelWidget);
  connect(dialog, &QDownload::sendVideoWinPause, this, &fileplay::RecvPauseFromDownload);
}

void fileplay::DownloadDeviceChanged(const DeviceInfo_s& device) {
  if (auto* dialog = qobject_cast<QDownload*>(m_download.data())) dialog->setDevInfo(device);
}

void fileplay::DownloadsEnded(const P2pMessage_S& message) {
  auto* dialog = qobject_cast<QDownload*>(m_download.data());
  if (dialog == nullptr) return;
  dialog->CameraDownloadsEnded(QByteArray(message.szId, static_cast<int>(strnlen(message.szId, sizeof message.szId))));
}

void fileplay::on_btndownload_clicked() {
  if (m_download) m_download->exec();
}

void fileplay::recvWinCloseSlot() {
  if (m_download) m_download->hide();
}

// The search panel's side of the download dialog, in one place: the panel
// makes the dialog here (hidden, with the panel as parent, deleted by the
// panel's destructor), feeds it and shows it. The dialog needs:
//   - every camera answer page: the camera's P2P identifier, its password and
//     the panel's whole result map (the panel's SendUpdateToDownload signal,
//     connected in initDownloadDialog; the texts are copied, so the signal
//     may also be queued);
//   - a changed camera record (DownloadDeviceChanged), to take a new password;
//   - the camera's end of downloads, message 73 (DownloadsEnded);
//   - its pause request for the playback wall: connect the dialog's signal
//     to the panel's RecvPauseFromDownload(bool);
//   - shown modally from the "Download" button, hidden when the main window
//     closes.
// Until a dialog is made here, m_download stays null, the "Download" button
// stays hidden and these calls do nothing.
#include <QDialog>

#include "fileplay.h"

void fileplay::initDownloadDialog() { m_download = nullptr; }

void fileplay::DownloadDeviceChanged(const DeviceInfo_s& device) { (void)device; }

void fileplay::DownloadsEnded(const P2pMessage_S& message) { (void)message; }

void fileplay::on_btndownload_clicked() {
  if (m_download) m_download->exec();
}

void fileplay::recvWinCloseSlot() {
  if (m_download) m_download->hide();
}

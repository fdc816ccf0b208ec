// The video surface of a cell, in the live wall and in the playback wall: a
// native child window whose handle is what a pipeline or player draws into,
// with a grey background and a centred name label that Qt paints while no
// video is shown (repainting is switched off while a stream is drawn).
//
// Towards its container a surface is named by a stable cell id (CellId)
// handed out from one registry when the surface is made; the registry gives
// the native handle and the surface for an id, so a container never has to
// trust a number that came with a signal as a window. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;

class QVideoPlay : public QWidget {
  Q_OBJECT
 public:
  explicit QVideoPlay(QWidget* parent = nullptr);
  ~QVideoPlay() override;

  void SetName(const QString& name);
  void SetNameShown(bool shown);
  // setUpdatesEnabled, only when the value changes.
  void enableUpdates(bool on);

  // The surface's stable id (> 0, unique in the process while it lives).
  int32_t CellId() const { return m_cellId; }
  // The native window the pipeline draws into (made on the first call).
  std::uintptr_t NativeHandle();
  // The surface and its native window for an id; null / 0 when no surface
  // has that id (any more). GUI thread.
  static QVideoPlay* FromCellId(int32_t id);
  static std::uintptr_t NativeHandleOf(int32_t id);

  // For tests: how often setUpdatesEnabled was called.
  int UpdateSwitches() const { return m_updateSwitches; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Expose events of the native window: the pipeline drawing into it
  // redraws its picture.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitPlay();

  QLabel* m_background = nullptr;
  QLabel* m_name = nullptr;
  bool m_styled = false;
  int32_t m_cellId = 0;
  int m_updateSwitches = 0;
  std::uintptr_t m_native = 0;  // the native window once made
};


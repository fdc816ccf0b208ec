// Drawing layer for decoded pictures.
//
// A surface draws planar YUV 4:2:0 pictures, scaled to the size of its target,
// into either
//  - a native X11 window (the window id the program passes), or
//  - an in-memory surface registered under a handle (headless runs, tests);
//    it keeps the last picture for inspection.
//
// A surface opens its own X connection and belongs to the thread that opened
// it: each drawing thread uses its own surface. A window that is unmapped,
// hidden or of zero size draws nothing. Pictures of any size may follow one
// another; each is drawn whole, scaled to the window.
//
// Both the decode library's display and the main program's live cells draw
// through this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velko {
namespace display {

// An X11 window id, or the handle under which a memory surface is registered.
using NativeWindow = std::uintptr_t;

// A planar YUV 4:2:0 picture (I420 or YV12: the planes are given one by one).
// Chroma planes are (width + 1) / 2 by (height + 1) / 2.
struct YuvPicture {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int yStride = 0;   // bytes from one luma row to the next; 0 means `width`
  int uvStride = 0;  // bytes from one chroma row to the next; 0 means (width + 1) / 2
};

enum class DrawStatus {
  kDrawn,       // the picture is on the target
  kNotVisible,  // the target is unmapped, hidden or of zero size: nothing drawn
  kFailed,      // see Surface::LastError()
};

struct OpenOptions {
  bool allowXVideo = true;  // use an XVideo adaptor when the server has one
  bool allowShm = true;     // use MIT-SHM when the server accepts it
  std::string displayName;  // the X display to open; empty means $DISPLAY
  // Defaults (those given to SetDefaults, else both paths allowed), changed
  // by VELKO_DISPLAY_XV and VELKO_DISPLAY_SHM ("0" off, "1" on).
  static OpenOptions FromEnvironment();
  // The program's settings for every later FromEnvironment.
  static void SetDefaults(bool allowXVideo, bool allowShm);
};

class Surface {
 public:
  virtual ~Surface() = default;

  // Draws `picture` scaled to the target's current size. On an X window the
  // picture is sent when this returns and drawn by the server soon after;
  // the next Draw (or Sync) waits for it, and a put that the server refused
  // shows up there.
  virtual DrawStatus Draw(const YuvPicture& picture) = 0;

  // Waits until the server has drawn every picture sent so far (for
  // screenshots and tests). False when a put failed.
  virtual bool Sync() = 0;

  // After a failed draw: drops the images and checks that the target still
  // exists. False when it does not (the window was destroyed, the X
  // connection broke).
  virtual bool Restore() = 0;

  // True when pictures go to the screen as YUV and are scaled by the server
  // (XVideo); false when this side converts and scales them.
  virtual bool HardwareYuv() const = 0;

  // "memory", "xvideo", "x11-shm" or "x11".
  virtual std::string Kind() const = 0;

  // The reason of the last failure (open, draw or restore).
  virtual std::string LastError() const = 0;
};

// Opens a surface for `window`: the memory surface registered under that
// handle if there is one, else the X11 window of that id on $DISPLAY.
// Returns null and sets *error when the display cannot be opened or the
// window does not exist.
std::unique_ptr<Surface> OpenSurface(NativeWindow window, std::string* error,
                                     const OpenOptions& options = OpenOptions::FromEnvironment());

// ---------------------------------------------------------------------------
// Memory surfaces

// The last picture a memory surface drew.
struct ShownPicture {
  int width = 0;   // the picture as given (planes packed, no padding)
  int height = 0;
  std::vector<std::uint8_t> y, u, v;
  int targetWidth = 0;   // the picture as shown: scaled to the surface size,
  int targetHeight = 0;  // 4 bytes a pixel, in memory order blue, green, red, 0
  std::vector<std::uint8_t> bgrx;
};

class MemorySurface {
 public:
  MemorySurface(int width, int height);

  // The size of the "window"; 0 in either direction draws nothing.
  void SetSize(int width, int height);
  // An invisible surface behaves like an unmapped window: it draws nothing.
  void SetVisible(bool visible);

  bool HasPicture() const;
  ShownPicture LastPicture() const;
  std::uint64_t DrawCount() const;

  // Called by the surfaces drawing into it.
  DrawStatus Draw(const YuvPicture& picture, std::string* error);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Registers a memory surface under `handle` (replacing an earlier one) and
// returns it. Surfaces opened for `handle` from then on draw into it.
std::shared_ptr<MemorySurface> RegisterMemorySurface(NativeWindow handle, int width, int height);
void UnregisterMemorySurface(NativeWindow handle);
std::shared_ptr<MemorySurface> FindMemorySurface(NativeWindow handle);

}  // namespace display
}  // namespace velko

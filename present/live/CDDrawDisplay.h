// The drawing surface of one live cell: decoded YUV 4:2:0 pictures drawn,
// scaled, into the cell's native window (an X11 window id, or the handle of
// a registered memory surface) through the program's display layer.
//
// A display belongs to the decode thread of its cell's pipeline, which makes
// every call; it has no lock. Every failure is logged through Log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velko {
namespace display {
class Surface;
}
}  // namespace velko

// How often each cell's window was exposed or resized. What is drawn into a
// native window stays there until the window is exposed again or changes its
// size; then the cell's pipeline draws its last picture again (and only
// then). Any thread.
namespace surface_changes {
void Note(std::uintptr_t window);  // the window was exposed or resized
uint32_t Count(std::uintptr_t window);
void Forget(std::uintptr_t window);  // the window goes
}  // namespace surface_changes

class CDDrawDisplay {
 public:
  CDDrawDisplay();
  ~CDDrawDisplay();  // releases what is still set up
  CDDrawDisplay(const CDDrawDisplay&) = delete;
  CDDrawDisplay& operator=(const CDDrawDisplay&) = delete;

  // Sets up drawing into window for pictures of width x height: 0, or 1
  // when the window cannot be drawn into.
  int InitDDraw(std::uintptr_t window, int32_t width, int32_t height);
  // Draws one picture: packed planes (luma rows width bytes apart, chroma
  // rows (width + 1) / 2) unless strides are given. 0 drawn, or nothing to
  // draw because the window is hidden or of zero size; 1 failed. A picture
  // of another size sets the display up again for that size.
  int PlayYuv420(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int32_t width, int32_t height,
                 int32_t yStride = 0, int32_t uvStride = 0);
  // Releases what set-up made. 0.
  int ReleaseDDraw();

  // The display layer's kind of surface ("xvideo", "x11-shm", "x11",
  // "memory"), empty before set-up.
  std::string Kind() const;

 private:
  std::unique_ptr<velko::display::Surface> surface_;
  std::uintptr_t window_ = 0;
  int32_t width_ = 0;   // the picture size the display was set up for
  int32_t height_ = 0;
  int32_t yuvUnsupported_ = 1;  // set-up found no YUV drawing (only chooses a message)
  bool hidden_ = false;         // the last picture found the window hidden (logged once per hiding)
};

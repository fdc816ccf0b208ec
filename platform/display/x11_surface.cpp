// X11 surfaces: XVideo (server-side YUV and scaling) where an adaptor exists,
// otherwise conversion and scaling with libswscale and MIT-SHM put, or plain
// XPutImage where the server cannot share memory with us.

#include "x11_surface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xvlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "yuv_scaler.h"

namespace velko {
namespace display {

namespace {

// --- X errors ---------------------------------------------------------------
// Xlib reports protocol errors to one process-wide handler. Ours notes the
// first error of each of our own connections (they are checked after every
// request that may fail) and hands the errors of other connections, such as
// the GUI toolkit's, to the handler that was installed before it.

std::mutex g_errorMutex;                    // guards the two below
std::map<Display*, int> g_errors;           // our connections: first error code since last check, 0 none
XErrorHandler g_previousHandler = nullptr;  // whoever handled errors before us

thread_local bool t_inHandler = false;  // guards against a handler that chains back to us

int OnXError(Display* display, XErrorEvent* event) {
  if (t_inHandler) return 0;
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    auto it = g_errors.find(display);
    if (it != g_errors.end()) {
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
    previous = g_previousHandler;
  }
  if (!previous) return 0;
  t_inHandler = true;
  const int result = previous(display, event);
  t_inHandler = false;
  return result;
}

// Makes sure our handler is the installed one: a toolkit may install its own
// after us (it then gets the errors of its connections through ours).
void InstallHandlerLocked() {
  XErrorHandler current = XSetErrorHandler(OnXError);
  if (current != OnXError) g_previousHandler = current;
}

void WatchErrors(Display* display) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_errors[display] = 0;
  InstallHandlerLocked();
}

void EnsureHandler() {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  InstallHandlerLocked();
}

void UnwatchErrors(Display* display) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_errors.erase(display);
}

// The first error since the last call, 0 for none.
int TakeError(Display* display) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  auto it = g_errors.find(display);
  if (it == g_errors.end()) return 0;
  int code = it->second;
  it->second = 0;
  return code;
}

std::string XErrorText(Display* display, int code) {
  char text[128] = {0};
  XGetErrorText(display, code, text, sizeof text);
  return std::string(text) + " (" + std::to_string(code) + ")";
}

std::string WindowName(NativeWindow window) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(window));
  return buf;
}

constexpr int kFourccYv12 = 0x32315659;  // 'Y','V','1','2'
constexpr int kFourccI420 = 0x30323449;  // 'I','4','2','0'

std::once_flag g_threadsOnce;

class X11Surface : public Surface {
 public:
  X11Surface(Display* display, Window window, const XWindowAttributes& attributes, const OpenOptions& options)
      : display_(display),
        window_(window),
        root_(attributes.root),
        visual_(attributes.visual),
        depth_(attributes.depth),
        options_(options) {
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    shmUsable_ = options_.allowShm && XShmQueryExtension(display_);
    if (options_.allowXVideo) OpenXv();
  }

  ~X11Surface() override {
    DestroyRgbImage();
    CloseXv();
    if (gc_) XFreeGC(display_, gc_);
    XSync(display_, False);
    UnwatchErrors(display_);
    XCloseDisplay(display_);
  }

  // One round trip per picture: the window query at the start answers only
  // after the server has carried out the previous put, so the image memory
  // is free to be rewritten and errors of that put have come in.
  DrawStatus Draw(const YuvPicture& p) override {
    std::string bad = CheckPicture(p);
    if (!bad.empty()) return Fail(bad);
    EnsureHandler();
    XWindowAttributes wa;
    const bool known = XGetWindowAttributes(display_, window_, &wa) != 0;
    const int late = TakeError(display_);
    if (!known) return Fail("window " + WindowName(window_) + " is gone");
    if (late) OnFailedPut(late);
    if (wa.map_state != IsViewable || wa.width <= 0 || wa.height <= 0) return DrawStatus::kNotVisible;
    if (port_) {
      if (DrawXv(p, wa.width, wa.height)) return DrawStatus::kDrawn;
      // The adaptor let us down: from here on this side converts and scales.
      CloseXv();
    }
    return DrawRgb(p, wa.width, wa.height);
  }

  bool Sync() override {
    XSync(display_, False);
    const int late = TakeError(display_);
    if (late) {
      OnFailedPut(late);
      return false;
    }
    return true;
  }

  bool Restore() override {
    DestroyRgbImage();
    DestroyXvImage();
    lastPut_ = Put::kNone;
    XWindowAttributes wa;
    TakeError(display_);
    if (!XGetWindowAttributes(display_, window_, &wa) || TakeError(display_)) {
      error_ = "window " + WindowName(window_) + " is gone";
      return false;
    }
    return true;
  }

  bool HardwareYuv() const override { return port_ != 0; }

  std::string Kind() const override {
    if (port_) return "xvideo";
    return shmUsable_ ? "x11-shm" : "x11";
  }

  std::string LastError() const override { return error_; }

 private:
  DrawStatus Fail(const std::string& why) {
    error_ = why;
    return DrawStatus::kFailed;
  }

  // --- this side converts: swscale into an XImage --------------------------

  DrawStatus DrawRgb(const YuvPicture& p, int width, int height) {
    if (!EnsureRgbImage(width, height)) return DrawStatus::kFailed;
    if (!scaler_.Convert(p, format_, reinterpret_cast<std::uint8_t*>(image_->data), image_->bytes_per_line, width,
                         height, &error_)) {
      return DrawStatus::kFailed;
    }
    if (imageShm_) {
      XShmPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, width, height, False);
      lastPut_ = Put::kShm;
    } else {
      XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, width, height);
      lastPut_ = Put::kPlain;
    }
    XFlush(display_);
    return DrawStatus::kDrawn;
  }

  // An error of the last put showed up: shared memory refused at put time
  // falls back to plain puts, a failing XVideo port to conversion here.
  void OnFailedPut(int code) {
    error_ = "put image: " + XErrorText(display_, code);
    if (lastPut_ == Put::kShm) {
      shmUsable_ = false;
      DestroyRgbImage();
    } else if (lastPut_ == Put::kXv) {
      CloseXv();
    }
    lastPut_ = Put::kNone;
  }

  bool EnsureRgbImage(int width, int height) {
    if (image_ && image_->width == width && image_->height == height) return true;
    DestroyRgbImage();
    if (shmUsable_ && !CreateShmImage(width, height)) shmUsable_ = false;
    if (!image_ && !CreatePlainImage(width, height)) return false;
    if (!PickFormat()) {
      DestroyRgbImage();
      return false;
    }
    return true;
  }

  bool CreateShmImage(int width, int height) {
    std::memset(&shm_, 0, sizeof shm_);
    image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shm_, width, height);
    if (!image_) return false;
    const size_t size = static_cast<size_t>(image_->bytes_per_line) * image_->height;
    shm_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    image_->data = shm_.shmaddr;
    shm_.readOnly = False;
    TakeError(display_);
    const bool attached = XShmAttach(display_, &shm_);
    XSync(display_, False);
    // Marked for removal now: the segment goes away when both sides detach,
    // also if this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached || TakeError(display_)) {
      // A server on another machine, or one that refuses shared memory.
      shmdt(shm_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    imageShm_ = true;
    return true;
  }

  bool CreatePlainImage(int width, int height) {
    image_ = XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image_) {
      error_ = "XCreateImage failed";
      return false;
    }
    image_->data = static_cast<char*>(std::malloc(static_cast<size_t>(image_->bytes_per_line) * height));
    if (!image_->data) {
      XDestroyImage(image_);
      image_ = nullptr;
      error_ = "no memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
      return false;
    }
    imageShm_ = false;
    return true;
  }

  bool PickFormat() {
    const unsigned long r = visual_->red_mask, g = visual_->green_mask, b = visual_->blue_mask;
    const bool lsb = image_->byte_order == LSBFirst;
    const int bpp = image_->bits_per_pixel;
    if (r == 0xff0000 && g == 0xff00 && b == 0xff) {
      if (bpp == 32) {
        // A depth-32 visual has an alpha channel: write it opaque.
        format_ = lsb ? (depth_ == 32 ? PackedFormat::kBgra : PackedFormat::kBgrx) : PackedFormat::kXrgb;
        return true;
      }
      if (bpp == 24 && lsb) {
        format_ = PackedFormat::kBgr24;
        return true;
      }
    }
    if (bpp == 32 && lsb && r == 0x3ff00000 && g == 0xffc00 && b == 0x3ff) {
      format_ = PackedFormat::kX2Rgb10;
      return true;
    }
    if (bpp == 16 && lsb && r == 0xf800 && g == 0x7e0 && b == 0x1f) {
      format_ = PackedFormat::kRgb565;
      return true;
    }
    error_ = "unsupported visual: depth " + std::to_string(depth_) + ", " + std::to_string(bpp) + " bits a pixel";
    return false;
  }

  void DestroyRgbImage() {
    if (!image_) return;
    if (imageShm_) {
      XShmDetach(display_, &shm_);
      XSync(display_, False);
      shmdt(shm_.shmaddr);
      image_->data = nullptr;
    }
    XDestroyImage(image_);  // frees the data of a plain image
    image_ = nullptr;
    imageShm_ = false;
    TakeError(display_);
  }

  // --- the server converts: XVideo ------------------------------------------

  void OpenXv() {
    unsigned version, release, request, event, error;
    if (XvQueryExtension(display_, &version, &release, &request, &event, &error) != Success) return;
    unsigned count = 0;
    XvAdaptorInfo* adaptors = nullptr;
    if (XvQueryAdaptors(display_, root_, &count, &adaptors) != Success) return;
    for (unsigned i = 0; i < count && !port_; ++i) {
      if (!(adaptors[i].type & XvInputMask) || !(adaptors[i].type & XvImageMask)) continue;
      for (unsigned long k = 0; k < adaptors[i].num_ports && !port_; ++k) {
        const XvPortID port = adaptors[i].base_id + k;
        int formats = 0;
        XvImageFormatValues* list = XvListImageFormats(display_, port, &formats);
        int id = 0;
        for (int f = 0; f < formats; ++f) {
          if (list[f].format != XvPlanar) continue;
          if (list[f].id == kFourccYv12 || (list[f].id == kFourccI420 && id == 0)) id = list[f].id;
        }
        if (list) XFree(list);
        if (id && XvGrabPort(display_, port, CurrentTime) == Success) {
          port_ = port;
          xvId_ = id;
        }
      }
    }
    XvFreeAdaptorInfo(adaptors);
    if (!port_) return;
    // Overlay adaptors need the window filled with their colour key.
    Atom autopaint = XInternAtom(display_, "XV_AUTOPAINT_COLORKEY", True);
    if (autopaint != None) {
      int n = 0;
      XvAttribute* attributes = XvQueryPortAttributes(display_, port_, &n);
      for (int i = 0; i < n; ++i) {
        if (std::strcmp(attributes[i].name, "XV_AUTOPAINT_COLORKEY") == 0 && (attributes[i].flags & XvSettable)) {
          XvSetPortAttribute(display_, port_, autopaint, 1);
        }
      }
      if (attributes) XFree(attributes);
    }
    XSync(display_, False);
    TakeError(display_);
  }

  void CloseXv() {
    DestroyXvImage();
    if (port_) {
      XvUngrabPort(display_, port_, CurrentTime);
      XSync(display_, False);
      TakeError(display_);
      port_ = 0;
    }
  }

  bool EnsureXvImage(int width, int height) {
    if (xvImage_ && xvWidth_ == width && xvHeight_ == height) return true;
    DestroyXvImage();
    if (!shmUsable_) {
      xvImage_ = XvCreateImage(display_, port_, xvId_, nullptr, width, height);
      if (!xvImage_) return false;
      xvImage_->data = static_cast<char*>(std::malloc(xvImage_->data_size));
      if (!xvImage_->data) {
        XFree(xvImage_);
        xvImage_ = nullptr;
        return false;
      }
      xvShm_ = false;
    } else {
      std::memset(&xvShmInfo_, 0, sizeof xvShmInfo_);
      xvImage_ = XvShmCreateImage(display_, port_, xvId_, nullptr, width, height, &xvShmInfo_);
      if (!xvImage_) return false;
      xvShmInfo_.shmid = shmget(IPC_PRIVATE, xvImage_->data_size, IPC_CREAT | 0600);
      if (xvShmInfo_.shmid < 0) {
        XFree(xvImage_);
        xvImage_ = nullptr;
        return false;
      }
      xvShmInfo_.shmaddr = static_cast<char*>(shmat(xvShmInfo_.shmid, nullptr, 0));
      if (xvShmInfo_.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(xvShmInfo_.shmid, IPC_RMID, nullptr);
        XFree(xvImage_);
        xvImage_ = nullptr;
        return false;
      }
      xvImage_->data = xvShmInfo_.shmaddr;
      xvShmInfo_.readOnly = False;
      TakeError(display_);
      const bool attached = XShmAttach(display_, &xvShmInfo_);
      XSync(display_, False);
      shmctl(xvShmInfo_.shmid, IPC_RMID, nullptr);
      if (!attached || TakeError(display_)) {
        shmdt(xvShmInfo_.shmaddr);
        XFree(xvImage_);
        xvImage_ = nullptr;
        return false;
      }
      xvShm_ = true;
    }
    xvWidth_ = width;
    xvHeight_ = height;
    // An adaptor clips images to its largest size: such a picture cannot go
    // this way.
    if (xvImage_->width < width || xvImage_->height < height || xvImage_->num_planes < 3) {
      error_ = "picture larger than the XVideo adaptor takes";
      DestroyXvImage();
      return false;
    }
    return true;
  }

  void DestroyXvImage() {
    if (!xvImage_) return;
    if (xvShm_) {
      XShmDetach(display_, &xvShmInfo_);
      XSync(display_, False);
      shmdt(xvShmInfo_.shmaddr);
    } else {
      std::free(xvImage_->data);
    }
    XFree(xvImage_);
    xvImage_ = nullptr;
    xvShm_ = false;
    TakeError(display_);
  }

  bool DrawXv(const YuvPicture& p, int width, int height) {
    if (!EnsureXvImage(p.width, p.height)) return false;
    const int cw = (p.width + 1) / 2;
    const int ch = (p.height + 1) / 2;
    const int yStride = p.yStride ? p.yStride : p.width;
    const int uvStride = p.uvStride ? p.uvStride : cw;
    auto copy = [&](int plane, const std::uint8_t* src, int stride, int w, int h) {
      std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(xvImage_->data) + xvImage_->offsets[plane];
      const int pitch = xvImage_->pitches[plane];
      const int n = w < pitch ? w : pitch;
      for (int row = 0; row < h; ++row) std::memcpy(dst + static_cast<size_t>(row) * pitch, src + static_cast<size_t>(row) * stride, n);
    };
    copy(0, p.y, yStride, p.width, p.height);
    // YV12 keeps V before U; I420 the other way round.
    copy(1, xvId_ == kFourccYv12 ? p.v : p.u, uvStride, cw, ch);
    copy(2, xvId_ == kFourccYv12 ? p.u : p.v, uvStride, cw, ch);
    if (xvShm_) {
      XvShmPutImage(display_, port_, window_, gc_, xvImage_, 0, 0, p.width, p.height, 0, 0, width, height, False);
    } else {
      XvPutImage(display_, port_, window_, gc_, xvImage_, 0, 0, p.width, p.height, 0, 0, width, height);
    }
    XFlush(display_);
    lastPut_ = Put::kXv;
    return true;
  }

  Display* display_;
  Window window_;
  Window root_;
  Visual* visual_;
  int depth_;
  OpenOptions options_;
  GC gc_ = nullptr;
  std::string error_;

  enum class Put { kNone, kShm, kPlain, kXv };
  Put lastPut_ = Put::kNone;  // what the last picture was sent with

  bool shmUsable_ = false;  // try MIT-SHM for new images
  XImage* image_ = nullptr;
  bool imageShm_ = false;
  XShmSegmentInfo shm_{};
  PackedFormat format_ = PackedFormat::kBgrx;
  YuvScaler scaler_;

  XvPortID port_ = 0;  // grabbed XVideo port, 0 when this side converts
  int xvId_ = 0;
  XvImage* xvImage_ = nullptr;
  bool xvShm_ = false;
  XShmSegmentInfo xvShmInfo_{};
  int xvWidth_ = 0;
  int xvHeight_ = 0;
};

}  // namespace

std::unique_ptr<Surface> OpenX11Surface(NativeWindow window, const OpenOptions& options, std::string* error) {
  std::call_once(g_threadsOnce, [] { XInitThreads(); });
  // A server whose last client has just left resets itself and drops the
  // connections that come meanwhile; a few tries ride that out.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 5 && !display; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    display = XOpenDisplay(options.displayName.empty() ? nullptr : options.displayName.c_str());
    if (!display && options.displayName.empty() && !std::getenv("DISPLAY")) break;
  }
  if (!display) {
    const char* name = options.displayName.empty() ? std::getenv("DISPLAY") : options.displayName.c_str();
    if (error) *error = std::string("cannot open X display ") + (name ? name : "(DISPLAY not set)");
    return nullptr;
  }
  WatchErrors(display);
  XWindowAttributes wa;
  const Window id = static_cast<Window>(window);
  if (!XGetWindowAttributes(display, id, &wa) || TakeError(display)) {
    if (error) *error = "window " + WindowName(window) + " does not exist";
    UnwatchErrors(display);
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11Surface>(display, id, wa, options);
}

}  // namespace display
}  // namespace velko

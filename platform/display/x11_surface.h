// X11 surfaces (internal to the drawing layer).
#pragma once

#include <memory>
#include <string>

#include "velko_display.h"

namespace velko {
namespace display {

std::unique_ptr<Surface> OpenX11Surface(NativeWindow window, const OpenOptions& options, std::string* error);

}  // namespace display
}  // namespace velko

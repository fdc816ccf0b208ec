#include "LiveResources.h"

#include <QtGlobal>

#include <mutex>

static void InitLiveQrc() { Q_INIT_RESOURCE(live); }

void InitLiveResources() {
  static std::once_flag once;
  std::call_once(once, InitLiveQrc);
}

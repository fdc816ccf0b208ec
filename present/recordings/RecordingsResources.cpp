#include "RecordingsResources.h"

#include <QtGlobal>

static void InitOnce() { Q_INIT_RESOURCE(recordings); }

void InitRecordingsResources() {
  static const bool done = (InitOnce(), true);
  (void)done;
}

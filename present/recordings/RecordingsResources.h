// The recordings pages' pictures (recordings.qrc, under
// ":/recordings/images/"). The resource lives in a static library, so it is
// registered by hand once.
#pragma once

void InitRecordingsResources();

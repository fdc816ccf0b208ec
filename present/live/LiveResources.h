// The live view's pictures (live.qrc, under ":/live/images/"). The resource
// lives in a static library, so it is registered by hand once.
#pragma once

void InitLiveResources();

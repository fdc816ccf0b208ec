// The configurations the older media calls keep between calls.
#pragma once

namespace ambrel {

// Forgets the three stored configurations, as at library load (tests).
void ResetStoredConfigurations();

}  // namespace ambrel

// Scoutel's diagnostic lines ("[Scoutel] ..."), written to standard error
// when VELKO_DISCOVERY_DEBUG is set to a non-empty value other than "0",
// dropped otherwise.
#pragma once

namespace scoutel {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scoutel

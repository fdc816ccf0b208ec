// The relay library's messages ("[CServer] ...", "[CClient] ..."): written to
// standard error when RELAVON_DEBUG is set to a non-empty value other than
// "0", dropped otherwise. A hook lets tests read them.
#pragma once

#include <functional>
#include <string>

namespace relay {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every message also goes to `hook` while one is set (tests).
void SetLogHookForTesting(std::function<void(const std::string&)> hook);

}  // namespace relay

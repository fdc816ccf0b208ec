#pragma once

#include <string>
#include <vector>

#include "MainLog.h"

namespace testlog {
std::vector<std::string> Lines();  // "[level:N]message"
void Clear();
bool Contains(const std::string& piece);
}  // namespace testlog

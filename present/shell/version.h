// The program's version, shown in the start banner and the about dialog.
#pragma once

constexpr const char kVelkoVersion[] = "v2.1.18";

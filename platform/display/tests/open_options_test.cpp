#include <cstdlib>

#include <gtest/gtest.h>

#include "velko_display.h"

namespace {

using velko::display::OpenOptions;

// The program's settings become the defaults; the environment still wins.
TEST(OpenOptions, EnvironmentWinsOverTheProgramsDefaults) {
  struct Case {
    bool defaultXv, defaultShm;
    const char* envXv;  // null: unset
    const char* envShm;
    bool wantXv, wantShm;
  };
  const Case cases[] = {
      {true, true, nullptr, nullptr, true, true},
      {false, true, nullptr, nullptr, false, true},
      {true, false, nullptr, nullptr, true, false},
      {false, false, "1", nullptr, true, false},
      {true, true, "0", "0", false, false},
      {false, false, "yes", "1", false, true},  // only 0 and 1 mean something
  };
  for (const Case& c : cases) {
    OpenOptions::SetDefaults(c.defaultXv, c.defaultShm);
    if (c.envXv) setenv("VELKO_DISPLAY_XV", c.envXv, 1); else unsetenv("VELKO_DISPLAY_XV");
    if (c.envShm) setenv("VELKO_DISPLAY_SHM", c.envShm, 1); else unsetenv("VELKO_DISPLAY_SHM");
    OpenOptions o = OpenOptions::FromEnvironment();
    EXPECT_EQ(o.allowXVideo, c.wantXv) << c.defaultXv << " " << (c.envXv ? c.envXv : "-");
    EXPECT_EQ(o.allowShm, c.wantShm) << c.defaultShm << " " << (c.envShm ? c.envShm : "-");
  }
  OpenOptions::SetDefaults(true, true);
  unsetenv("VELKO_DISPLAY_XV");
  unsetenv("VELKO_DISPLAY_SHM");
}

}  // namespace

// Linked into every test program: settings of the environment that the test
// and every program it starts share, made before main.
#include <stdlib.h>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        // The P2P library's platform socket takes any free port instead of
        // one of its fixed range, so suites running side by side on one
        // machine never use the range up. A value set by hand wins.
        setenv("TUNNIX_LOCAL_PORTS", "0", 0);
    }
};

const TestEnvironment kTestEnvironment;

}  // namespace

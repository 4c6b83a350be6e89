// Writes one line to the log chosen at load time and reports the
// destination's type as the exit status.
#include "kxdebug.hpp"

int main() {
    kxDebug::write("probe line\n");
    return kxDebug::logFile().type();
}

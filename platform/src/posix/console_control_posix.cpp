// No console control events here: the system's handling of SIGINT stays.
#include "platform/console_control.hpp"

namespace platform {

// The interface takes the handler by value to keep it (Windows); here it is
// dropped.
void setConsoleControlHandler(ConsoleControlCallback) {}  // NOLINT(performance-unnecessary-value-param)

}  // namespace platform

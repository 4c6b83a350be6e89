// No console control events here: the system's handling of SIGINT stays.
#include "platform/console_control.hpp"

namespace platform {

void setConsoleControlHandler(ConsoleControlCallback) {}

}  // namespace platform

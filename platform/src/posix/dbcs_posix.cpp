// POSIX systems have no ANSI code page: DBCS is never enabled.
#include "platform/dbcs.hpp"

namespace platform {
namespace {

class PosixDbcsInfo : public DbcsInfo {
public:
    int dbcsEnabled() const override { return 0; }
    bool isLeadByte(char) const override { return false; }
};

}  // namespace

DbcsInfo& realDbcsInfo() {
    static PosixDbcsInfo info;
    return info;
}

}  // namespace platform

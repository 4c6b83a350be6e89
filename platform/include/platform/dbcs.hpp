// Double-byte character sets of the system's ANSI code page.
// Windows: GetSystemMetrics(SM_DBCSENABLED) and IsDBCSLeadByte.
// POSIX has no ANSI code page: DBCS is never enabled and no byte is a lead
// byte.
#pragma once

namespace platform {

class DbcsInfo {
public:
    virtual ~DbcsInfo() = default;
    // Non-zero when the system runs with a double-byte character set.
    virtual int dbcsEnabled() const = 0;
    // True when the byte is a lead byte of the ANSI code page.
    virtual bool isLeadByte(char c) const = 0;
};

DbcsInfo& dbcsInfo();
DbcsInfo* setDbcsInfo(DbcsInfo* replacement);

}  // namespace platform

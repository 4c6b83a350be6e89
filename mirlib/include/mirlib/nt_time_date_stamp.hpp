// A module file's modification time, broken down in local time.
#pragma once

#include <ctime>

#include "mirlib/cul_time_date_stamp.hpp"

// Wraps one time_t together with an owned struct tm breakdown of it. The field accessors implement
// the CUL_Time_Date_Stamp interface, and time() exposes the raw value. Copying is deleted so that
// two stamps never share the owned breakdown. sub_seconds is fixed at 0, so this stamp never gives
// precision below whole seconds.
class NT_Time_Date_Stamp : public CUL_Time_Date_Stamp {
public:
    explicit NT_Time_Date_Stamp(const time_t& time);
    NT_Time_Date_Stamp(const NT_Time_Date_Stamp&) = delete;
    NT_Time_Date_Stamp& operator=(const NT_Time_Date_Stamp&) = delete;
    ~NT_Time_Date_Stamp() override;

    int month() const override;
    int day() const override;
    int year() const override;
    int hour() const override;
    int minutes() const override;
    int seconds() const override;
    int sub_seconds() const override { return 0; }
    bool operator==(const CUL_Time_Date_Stamp& other) const override;
    bool operator!=(const CUL_Time_Date_Stamp& other) const override;
    bool operator<(const CUL_Time_Date_Stamp& other) const override;
    bool operator>(const CUL_Time_Date_Stamp& other) const override;
    bool operator<=(const CUL_Time_Date_Stamp& other) const override;
    bool operator>=(const CUL_Time_Date_Stamp& other) const override;

    time_t time() const { return _time; }

private:
    time_t _time;
    struct tm* _tm = nullptr;  // owned copy; null when the breakdown failed
};

// The time stamp of a module file, as its reader gives it.
#pragma once

// An abstract time stamp: pure virtual accessors for the calendar and clock fields, and all six
// comparisons, each taking the base type so that any two stamps can be compared. The virtual
// destructor lets a derived stamp be deleted through a pointer to this base.
class CUL_Time_Date_Stamp {
public:
    virtual int month() const = 0;
    virtual int day() const = 0;
    virtual int year() const = 0;
    virtual int hour() const = 0;
    virtual int minutes() const = 0;
    virtual int seconds() const = 0;
    virtual int sub_seconds() const = 0;
    virtual bool operator==(const CUL_Time_Date_Stamp& other) const = 0;
    virtual bool operator!=(const CUL_Time_Date_Stamp& other) const = 0;
    virtual bool operator<(const CUL_Time_Date_Stamp& other) const = 0;
    virtual bool operator>(const CUL_Time_Date_Stamp& other) const = 0;
    virtual bool operator<=(const CUL_Time_Date_Stamp& other) const = 0;
    virtual bool operator>=(const CUL_Time_Date_Stamp& other) const = 0;
    virtual ~CUL_Time_Date_Stamp();
};

// Status codes of the reader library and its one exception.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class CUL_Status {
public:
    enum Code : uint16_t {
        OK = 0,
        FAILED = 1,
        READ_FAILED = 2,
        COMPLETED = 3,
        INVALID_TYPE = 4,
        INVALID_REGISTER = 5,
        OUT_OF_RANGE = 6,
        INVALID_STACK_POINTER = 7,
        NO_THREAD_FOUND = 8,
        UNABLE_TO_WRITE_AT_SPECIFIED_LOCATION = 9,
        RESOURCES_EXHAUSTED = 10,
        INVALID_BYTE_BOUNDARY = 11,
        UNSTEPPABLE_THREAD = 12,
        UNSUPPORTED_OPERATION = 13,
        INVALID_ADDRESS_SPACE = 14,
        IN_KERNEL = 15,
        UNKNOWN_ERROR = 999
    };
};

// Thrown by value; only an index past the end of a list raises it.
class CUL_Exception {
public:
    CUL_Exception(std::string file_name, unsigned line_number, CUL_Status::Code status_code)
        : _file_name(std::move(file_name)), _line_number(line_number), _status_code(status_code) {}

    const std::string& file_name() const { return _file_name; }
    unsigned line_number() const { return _line_number; }
    CUL_Status::Code status_code() const { return _status_code; }

private:
    std::string _file_name;
    uint32_t _line_number;
    CUL_Status::Code _status_code;
};

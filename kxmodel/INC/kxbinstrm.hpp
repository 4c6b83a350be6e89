// Binary file streams over the C library's buffered streams.  Every failure
// is a kxFileStreamException carrying the operation, an error code and the
// system's text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/exception.hpp"

class kxFileStreamException : public IException {
public:
    enum TFileOperation : uint8_t { kNoOperation = 0, kOpen = 1, kClose = 2, kRead = 3, kWrite = 4, kOther = 5 };
    enum TErrorCode : uint8_t { kNoError = 0, kFileInUse = 1, kAccessDenied = 2, kOtherError = 3 };

    // Error code and text by computeErrorCodeAndMessage; severity recoverable.
    kxFileStreamException(TFileOperation theFileOperation, int32_t theCErrorNumber, uint32_t theOsErrorNumber);
    ~kxFileStreamException() override;

    TErrorCode errorCode() const { return static_cast<TErrorCode>(errorId()); }
    TFileOperation fileOperation() const { return _fileOperation; }
    const char* name() const override;

    // A system error number (not 0) decides first: access denied or other
    // error, with the system's text.  Otherwise the C library's number: 0 no
    // error, 9 (EBADF) file in use, anything else other error, with its
    // strerror text.
    static void computeErrorCodeAndMessage(int32_t theCErrorNumber, uint32_t theOsErrorNumber,
                                           TErrorCode& theErrorCode, std::string& theText);

private:
    TFileOperation _fileOperation;
};

class kxFileStream {
public:
    enum TReadWriteMode : uint8_t { kReadOnly = 0, kReadWrite = 1, kWriteOnly = 2 };
    using Position = uint32_t;       // absolute offset
    using PositionDelta = int32_t;   // offset from the current position

    kxFileStream(const kxFileStream&) = delete;
    kxFileStream& operator=(const kxFileStream&) = delete;

    virtual void open(const char* fileName, TReadWriteMode mode) = 0;
    // Closes the file when one is open, ignoring a failure of the close.
    virtual ~kxFileStream();

    bool isOpen() const { return _file != nullptr; }

    // Closes the file when one is open (a second call does nothing).  When
    // the C library cannot complete the close, typically because buffered data
    // cannot be written, the file is closed all the same and kClose is raised.
    kxFileStream& close();
    Position position() const;
    kxFileStream& seek(Position position);
    kxFileStream& seekRelative(PositionDelta delta);
    // Cuts or zero-extends the file to the length.  The buffer is not flushed
    // first: flush before cutting a file that you have written to.
    kxFileStream& setLogicalEndOfStream(Position length);
    kxFileStream& flush();

    // The number of bytes that the last read delivered, and whether it
    // delivered fewer than it asked for because the file ended.  A read that
    // meets the end of the file raises nothing; readers of untrusted files
    // check here.
    uint32_t lastReadCount() const { return _lastReadCount; }
    bool lastReadWasShort() const { return _lastReadWasShort; }

    // Probes a file with "rb" or "ab+" (which creates a missing file); never
    // throw.  code and text tell what the C library said.
    static bool fileExists(const std::string& name, kxFileStreamException::TErrorCode& code, std::string& text);
    static bool fileIsWriteable(const std::string& name, kxFileStreamException::TErrorCode& code,
                                std::string& text);

protected:
    kxFileStream() = default;

    void _open(const char* fileName, TReadWriteMode mode, bool binary);
    // Reads up to n bytes; a short read at the end of the file leaves the
    // rest of the buffer as it was.
    void _read(void* buffer, uint32_t n);
    void _write(const void* buffer, uint32_t n);
    // The bytes from the current position to the end of the file.
    uint64_t bytesLeft();
    [[noreturn]] void handleError(kxFileStreamException::TFileOperation operation, int32_t cErrorNumber,
                                  uint32_t osErrorNumber) const;

    std::FILE* _file = nullptr;
    uint32_t _lastReadCount = 0;
    bool _lastReadWasShort = false;

private:
    enum TLastAccess : uint8_t { kNoAccess, kReading, kWriting };
    // stdio needs a seek between a write and a following read, and back.
    void switchTo(TLastAccess access, kxFileStreamException::TFileOperation operation);

    TLastAccess _lastAccess = kNoAccess;
};

class kxBinaryFileStream : public kxFileStream {
public:
    kxBinaryFileStream() = default;
    // Opens the file at once; an open failure leaves the constructor as
    // kxFileStreamException.
    kxBinaryFileStream(const std::string& fileName, TReadWriteMode mode);
    ~kxBinaryFileStream() override;

    // Binary open: "rb", "r+b" or "wb".
    void open(const char* fileName, TReadWriteMode mode) override;

    // Little-endian integers, copied as they are (the hosts are
    // little-endian).  At the end of the file only the bytes that arrived are
    // replaced (see lastReadCount).
    kxBinaryFileStream& read(uint8_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(int16_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(uint16_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(int32_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(uint32_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(int64_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(uint64_t& value) { return readRaw(&value, sizeof value); }
    kxBinaryFileStream& read(void* buffer, uint32_t n) { return readRaw(buffer, n); }
    // A 4-byte length n, then n characters.  The string holds the characters
    // that the file supplies: never more than the bytes left in the file, so
    // a bad length cannot size an allocation.  lastReadWasShort tells that the
    // length field or the characters were cut by the end of the file.
    kxBinaryFileStream& read(std::string& text);

    kxBinaryFileStream& write(uint8_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(int16_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(uint16_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(int32_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(uint32_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(int64_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(uint64_t value) { return writeRaw(&value, sizeof value); }
    kxBinaryFileStream& write(const void* buffer, uint32_t n) { return writeRaw(buffer, n); }
    // The 4-byte length, then the characters (no terminating zero).
    kxBinaryFileStream& write(const std::string& text);

private:
    kxBinaryFileStream& readRaw(void* buffer, uint32_t n);
    kxBinaryFileStream& writeRaw(const void* buffer, uint32_t n);
};

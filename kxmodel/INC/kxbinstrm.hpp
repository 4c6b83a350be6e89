// Binary file streams over the C library's buffered streams.  Every failure
// is a kxFileStreamException carrying the operation, an error code and the
// system's text.
//
// Reading goes through a block buffer of the stream's own: the file is read
// in large blocks, and the position, short reads and seeks that stay inside
// the block are answered from it without a call into the C library.  A
// write, flush, length change or seek outside the block first puts the C
// library's stream back at the position that the reader stands on.
//
// A name that platform::memoryFiles() holds, opened for reading, is read in
// place from those bytes, with no C library stream: reads, peeks, seeks and
// positions answer as they would for a file of the same bytes, and writes
// and length changes fail as on a file opened for reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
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
    static void computeErrorCodeAndMessage(int32_t theCErrorNumber, uint32_t theOsErrorNumber, TErrorCode& theErrorCode,
                                           std::string& theText);

private:
    TFileOperation _fileOperation;
};

class kxFileStream {
public:
    enum TReadWriteMode : uint8_t { kReadOnly = 0, kReadWrite = 1, kWriteOnly = 2 };
    using Position = uint32_t;      // absolute offset
    using PositionDelta = int32_t;  // offset from the current position

    kxFileStream(const kxFileStream&) = delete;
    kxFileStream& operator=(const kxFileStream&) = delete;

    virtual void open(const char* fileName, TReadWriteMode mode) = 0;
    // Closes the file when one is open, ignoring a failure of the close.
    virtual ~kxFileStream();

    bool isOpen() const { return _file != nullptr || _inMemory; }

    // Closes the file when one is open (a second call does nothing).  When
    // the C library cannot complete the close, typically because buffered data
    // cannot be written, the file is closed all the same and kClose is raised.
    kxFileStream& close();
    Position position() const {
        if (_bufferLength != 0 && _bufferStart + _bufferIndex <= UINT32_MAX)
            return static_cast<Position>(_bufferStart + _bufferIndex);
        return positionOfTheFile();
    }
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
    static bool fileIsWriteable(const std::string& name, kxFileStreamException::TErrorCode& code, std::string& text);

protected:
    kxFileStream() = default;

    void _open(const char* fileName, TReadWriteMode mode, bool binary);
    // Reads up to n bytes; a short read at the end of the file leaves the
    // rest of the buffer as it was.
    void _read(void* buffer, uint32_t n);
    // Up to n bytes (n at most kPeekLimit) from the position on, without
    // moving it: fewer only at the end of the file.  The bytes stay valid
    // until the next operation on the stream.
    std::span<const uint8_t> _peek(uint32_t n) {
        if (_bufferLength - _bufferIndex >= n) return {_readBuffer.get() + _bufferIndex, n};
        return peekBeyondBuffer(n);
    }
    // Moves the position over n bytes that _peek has just delivered.
    void _skip(uint32_t n) {
        if (_inMemory) {
            skipInMemory(n);
            return;
        }
        KX_ASSERT_PARAMETER(n <= _bufferLength - _bufferIndex);
        _bufferIndex += n;
    }
    void _write(const void* buffer, uint32_t n);
    // The bytes from the current position to the end of the file.
    uint64_t bytesLeft();
    [[noreturn]] void handleError(kxFileStreamException::TFileOperation operation, int32_t cErrorNumber,
                                  uint32_t osErrorNumber) const;

    std::FILE* _file = nullptr;
    uint32_t _lastReadCount = 0;
    bool _lastReadWasShort = false;

public:
    // Bytes of one block of the read buffer, and the most that _peek serves.
    static constexpr uint32_t kReadBlockSize = 128 * 1024;
    static constexpr uint32_t kPeekLimit = 256;

private:
    enum TLastAccess : uint8_t { kNoAccess, kReading, kWriting };
    // stdio needs a seek between a write and a following read, and back.
    void switchTo(TLastAccess access, kxFileStreamException::TFileOperation operation);
    std::span<const uint8_t> peekBeyondBuffer(uint32_t n);
    Position positionOfTheFile() const;
    // Seeks the C library's stream (origin SEEK_SET or SEEK_CUR); a failure
    // is reported as kOther.
    kxFileStream& seekFileTo(int64_t offset, int origin);
    // The bytes of a memory file from the position on (none beyond its end).
    std::span<const uint8_t> memoryLeft() const {
        return _memoryPosition < _memory.size() ? _memory.subspan(static_cast<size_t>(_memoryPosition))
                                                : std::span<const uint8_t>();
    }
    void skipInMemory(uint32_t n);
    // Reads the next block behind the bytes still unread in the buffer.
    void fillReadBuffer();
    // Forgets the buffer, leaving the C library's stream at the position the
    // reader stands on; failures are reported as the operation given.
    void dropReadBuffer(kxFileStreamException::TFileOperation operation);
    void forgetReadBuffer() { _bufferLength = _bufferIndex = 0; }
    // The position of the reader, as the C library's signed offset (-1 on
    // failure, with the error numbers set).
    int64_t currentOffset() const;

    TLastAccess _lastAccess = kNoAccess;
    // While _bufferLength is not 0 the C library's stream stands just
    // behind the buffer (at _bufferStart + _bufferLength) and the reader at
    // _bufferStart + _bufferIndex.  Otherwise the reader stands where the C
    // library's stream does.
    std::unique_ptr<uint8_t[]> _readBuffer;
    uint64_t _bufferStart = 0;
    uint32_t _bufferLength = 0;
    uint32_t _bufferIndex = 0;
    // A memory file: its bytes and the reader's position, which may lie
    // beyond the end as a seek on a file may.  No block is used.
    bool _inMemory = false;
    std::span<const uint8_t> _memory;
    uint64_t _memoryPosition = 0;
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
    // Up to n bytes (n at most kPeekLimit) from the position on, without
    // moving it; fewer only at the end of the file.  The span is valid until
    // the next operation on the stream.  skip(k) then moves over k of them.
    std::span<const uint8_t> peek(uint32_t n) { return _peek(n); }
    kxBinaryFileStream& skip(uint32_t n) {
        _skip(n);
        return *this;
    }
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

/*
 * Reads and writes binary files through the C library, or reads a file held in memory when
 * platform::memoryFiles() has one under a name opened read-only. Reads go through a block buffer:
 * _bufferStart is the file offset of its first byte, _bufferIndex the reader within it and
 * _bufferLength its valid bytes, so the C stream stands at _bufferStart + _bufferLength while the
 * reader lags behind. Before a write, flush, truncation or seek outside the block, dropReadBuffer
 * moves the C stream back to the reader, and switchTo makes the seek the C library needs between
 * reading and writing. Every failure becomes a kxFileStreamException through handleError, its code
 * and text built from the C and OS error numbers. kxBinaryFileStream adds strings stored as a
 * 32-bit length followed by their bytes.
 */
#include "kxbinstrm.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/files.hpp"
#include "platform/memory_files.hpp"

// String length prefixes are read and written as the raw bytes of a uint32_t, which matches the
// file's byte order only on such a host.
static_assert(std::endian::native == std::endian::little,
              "trace files are little-endian and are read and written in host order");

// ---------------------------------------------------------------------------
// kxFileStreamException

kxFileStreamException::kxFileStreamException(TFileOperation theFileOperation, int32_t theCErrorNumber,
                                             uint32_t theOsErrorNumber)
    : IException("", 0, IException::recoverable), _fileOperation(theFileOperation) {
    TErrorCode code = kNoError;
    std::string text;
    computeErrorCodeAndMessage(theCErrorNumber, theOsErrorNumber, code, text);
    setErrorId(code);
    setText(text);
}

kxFileStreamException::~kxFileStreamException() = default;

const char* kxFileStreamException::name() const { return "kxFileStreamException"; }

// An OS error number wins over the C one: the code is access denied or other error, and the text
// is the system's message. Otherwise errno 0 gives no error, EBADF gives file in use and any other
// value gives other error, with strerror's text.
void kxFileStreamException::computeErrorCodeAndMessage(int32_t theCErrorNumber, uint32_t theOsErrorNumber,
                                                       TErrorCode& theErrorCode, std::string& theText) {
    if (theOsErrorNumber != 0) {
        theErrorCode = platform::isAccessDenied(theOsErrorNumber) ? kAccessDenied : kOtherError;
        theText = kxMessageWithSystemMessage::systemMessageText(theOsErrorNumber);
        return;
    }
    constexpr int32_t kBadFileNumber = 9;  // EBADF
    if (theCErrorNumber == 0)
        theErrorCode = kNoError;
    else if (theCErrorNumber == kBadFileNumber)
        theErrorCode = kFileInUse;
    else
        theErrorCode = kOtherError;
    theText = std::strerror(theCErrorNumber);
}

// ---------------------------------------------------------------------------
// kxFileStream

namespace {

// Both error numbers of one failed call, captured together so that neither is overwritten before
// the exception is built.
struct ErrorNumbers {
    int32_t cErrorNumber;
    uint32_t osErrorNumber;
};

// Read right after the failed call, before anything else can change them.
ErrorNumbers errorNumbers() { return ErrorNumbers{errno, platform::fileServices().osError()}; }
// The same after a failed write, flush or close: a full disk by its name.
ErrorNumbers writeErrorNumbers() { return ErrorNumbers{errno, platform::writeErrorNumber()}; }

// Opens and at once closes the file to test it. The error numbers are taken before fclose, so its
// own outcome cannot replace them, and code and text are filled on success as well as on failure.
bool probe(const std::string& name, const char* mode, kxFileStreamException::TErrorCode& code, std::string& text) {
    platform::fileServices().clearErrors();
    std::FILE* file = std::fopen(name.c_str(), mode);
    const ErrorNumbers numbers = errorNumbers();
    if (file) std::fclose(file);
    kxFileStreamException::computeErrorCodeAndMessage(numbers.cErrorNumber, numbers.osErrorNumber, code, text);
    return file != nullptr;
}

}  // namespace

// Closes without checking fclose's result; only close() reports a failed final flush.
kxFileStream::~kxFileStream() {
    if (_file) {
        std::clearerr(_file);
        std::fclose(_file);
        _file = nullptr;
    }
}

// Always throws; being const lets read-only members such as positionOfTheFile report failures.
void kxFileStream::handleError(kxFileStreamException::TFileOperation operation, int32_t cErrorNumber,
                               uint32_t osErrorNumber) const {
    KX_THROW(kxFileStreamException(operation, cErrorNumber, osErrorNumber));
}

// Resets the read state left by any earlier file. In read-only mode a name that
// platform::memoryFiles() holds is served from memory and never opened on disk. The modes map to
// fopen's r, r+ and w (w empties or creates the file), with b added for binary.
void kxFileStream::_open(const char* fileName, TReadWriteMode mode, bool binary) {
    KX_ASSERT_PARAMETER(fileName != nullptr);
    KX_ASSERT_STATE(!isOpen());
    _lastAccess = kNoAccess;
    _lastReadCount = 0;
    _lastReadWasShort = false;
    forgetReadBuffer();
    std::span<const uint8_t> held;
    if (mode == kReadOnly && platform::memoryFiles().find(fileName, held)) {
        _inMemory = true;
        _memory = held;
        _memoryPosition = 0;
        return;
    }
    platform::fileServices().clearErrors();
    std::string modeText;
    switch (mode) {
        case kReadOnly: modeText = "r"; break;
        case kReadWrite: modeText = "r+"; break;
        case kWriteOnly: modeText = "w"; break;
        default:
            KX_THROW(IException(kxMessage(kMessageInvalidParameter, "theReadWriteMode",
                                          kxIntegerMath::asDecimalString(static_cast<uint32_t>(mode)))
                                    .asString(),
                                0, IException::unrecoverable));
    }
    if (binary) modeText += "b";
    _file = std::fopen(fileName, modeText.c_str());
    if (!_file) {
        const ErrorNumbers numbers = errorNumbers();
        handleError(kxFileStreamException::kOpen, numbers.cErrorNumber, numbers.osErrorNumber);
    }
}

// Closing a memory file only forgets its span; closing a stream that is not open does nothing.
kxFileStream& kxFileStream::close() {
    if (_inMemory) {
        _inMemory = false;
        _memory = {};
        _memoryPosition = 0;
        return *this;
    }
    if (!_file) return *this;
    std::clearerr(_file);
    platform::fileServices().clearErrors();
    const int result = std::fclose(_file);
    // Taken right after fclose, before the resets below can change errno.
    const ErrorNumbers numbers = writeErrorNumbers();
    // The stream is gone whatever fclose says.
    _file = nullptr;
    _lastAccess = kNoAccess;
    forgetReadBuffer();
    if (result != 0) handleError(kxFileStreamException::kClose, numbers.cErrorNumber, numbers.osErrorNumber);
    return *this;
}

// While a block is buffered the C stream stands at the block's end, so the reader's offset is
// computed instead: _bufferStart 4096 and _bufferIndex 10 give 4106.
int64_t kxFileStream::currentOffset() const {
    if (_inMemory) return static_cast<int64_t>(_memoryPosition);
    if (_bufferLength != 0) return static_cast<int64_t>(_bufferStart + _bufferIndex);
    return platform::tellFile(_file);
}

kxFileStream::Position kxFileStream::positionOfTheFile() const {
    KX_ASSERT_STATE(isOpen());
    platform::fileServices().clearErrors();
    const int64_t value = currentOffset();
    if (value == -1) {
        const ErrorNumbers numbers = errorNumbers();
        handleError(kxFileStreamException::kOther, numbers.cErrorNumber, numbers.osErrorNumber);
    }
    // A position has 32 bits; a longer file cannot be addressed.
    if (value < 0 || value > static_cast<int64_t>(UINT32_MAX)) handleError(kxFileStreamException::kOther, EFBIG, 0);
    return static_cast<Position>(value);
}

// A memory position is stored unchecked.
kxFileStream& kxFileStream::seek(Position position) {
    KX_ASSERT_STATE(isOpen());
    if (_inMemory) {
        _memoryPosition = position;
        return *this;
    }
    // Inside the block: answered from the buffer.
    if (_bufferLength != 0 && position >= _bufferStart && position <= _bufferStart + _bufferLength) {
        // A position equal to the block's end is kept as well: the index then marks the buffer as
        // used up, and the next read refills it from the C stream, which already stands there.
        _bufferIndex = static_cast<uint32_t>(position - _bufferStart);
        return *this;
    }
    forgetReadBuffer();  // the seek below sets the C library's position
    return seekFileTo(position, SEEK_SET);
}

kxFileStream& kxFileStream::seekRelative(PositionDelta delta) {
    KX_ASSERT_STATE(isOpen());
    if (_inMemory) {
        // A file refuses a position before its start.
        if (delta < 0 && static_cast<uint64_t>(-int64_t{delta}) > _memoryPosition) {
            handleError(kxFileStreamException::kOther, EINVAL, 0);
        }
        _memoryPosition = static_cast<uint64_t>(static_cast<int64_t>(_memoryPosition) + delta);
        return *this;
    }
    if (_bufferLength != 0) {
        // A move that stays inside the block, its end included, only changes the index: index 10
        // and delta -4 give index 6.
        const int64_t target = static_cast<int64_t>(_bufferIndex) + delta;
        if (target >= 0 && target <= static_cast<int64_t>(_bufferLength)) {
            _bufferIndex = static_cast<uint32_t>(target);
            return *this;
        }
        // Otherwise the C stream is first put back at the reader, so that SEEK_CUR below counts
        // from the reader and not from the block's end.
        dropReadBuffer(kxFileStreamException::kOther);
    }
    return seekFileTo(delta, SEEK_CUR);
}

// After any seek neither direction is current, so the next read or write needs no extra
// positioning call.
kxFileStream& kxFileStream::seekFileTo(int64_t offset, int origin) {
    platform::fileServices().clearErrors();
    if (platform::seekFile(_file, offset, origin) != 0) {
        const ErrorNumbers numbers = errorNumbers();
        handleError(kxFileStreamException::kOther, numbers.cErrorNumber, numbers.osErrorNumber);
    }
    _lastAccess = kNoAccess;
    return *this;
}

kxFileStream& kxFileStream::setLogicalEndOfStream(Position length) {
    KX_ASSERT_STATE(isOpen());
    // A memory file is read-only, like a file opened for reading.
    if (_inMemory) handleError(kxFileStreamException::kOther, EBADF, 0);
    // Dropping the buffer first puts the C stream at the reader before the length changes.
    dropReadBuffer(kxFileStreamException::kOther);
    platform::FileServices& files = platform::fileServices();
    files.clearErrors();
    if (!files.setFileLength(_file, length)) {
        const ErrorNumbers numbers = errorNumbers();
        handleError(kxFileStreamException::kOther, numbers.cErrorNumber, numbers.osErrorNumber);
    }
    return *this;
}

kxFileStream& kxFileStream::flush() {
    KX_ASSERT_STATE(isOpen());
    if (_inMemory) return *this;  // nothing was written
    // The C stream is put back at the reader before fflush, so that later C-level reads and writes
    // start where the caller stands.
    dropReadBuffer(kxFileStreamException::kWrite);
    platform::fileServices().clearErrors();
    const int result = std::fflush(_file);
    if (result != 0 || std::ferror(_file)) {
        const ErrorNumbers numbers = writeErrorNumbers();
        handleError(kxFileStreamException::kWrite, numbers.cErrorNumber, numbers.osErrorNumber);
    }
    return *this;
}

// The C library needs a positioning call between reading and writing on an update stream. A zero
// seek from the current position serves, and it is made only when the direction really changes.
void kxFileStream::switchTo(TLastAccess access, kxFileStreamException::TFileOperation operation) {
    if (_lastAccess != kNoAccess && _lastAccess != access) {
        platform::fileServices().clearErrors();
        if (platform::seekFile(_file, 0, SEEK_CUR) != 0) {
            const ErrorNumbers numbers = errorNumbers();
            handleError(operation, numbers.cErrorNumber, numbers.osErrorNumber);
        }
    }
    _lastAccess = access;
}

// Forgets the block and, when unread bytes remain, seeks the C stream back to the reader, since
// fread carried it to the block's end. A used-up block needs no seek because the two positions
// already agree.
void kxFileStream::dropReadBuffer(kxFileStreamException::TFileOperation operation) {
    if (_bufferLength == 0) return;
    const uint64_t reader = _bufferStart + _bufferIndex;
    const bool behind = _bufferIndex != _bufferLength;
    forgetReadBuffer();
    if (behind) {
        platform::fileServices().clearErrors();
        if (platform::seekFile(_file, static_cast<int64_t>(reader), SEEK_SET) != 0) {
            const ErrorNumbers numbers = errorNumbers();
            handleError(operation, numbers.cErrorNumber, numbers.osErrorNumber);
        }
        _lastAccess = kNoAccess;
    }
}

// Tops the buffer up to kReadBlockSize bytes from the C stream. An empty buffer starts at the C
// position; otherwise the unread bytes are kept.
void kxFileStream::fillReadBuffer() {
    switchTo(kReading, kxFileStreamException::kRead);
    platform::fileServices().clearErrors();
    // Left uninitialised: only bytes that fread delivered are ever read.
    if (!_readBuffer) _readBuffer.reset(new uint8_t[kReadBlockSize]);
    if (_bufferLength == 0) {
        const int64_t start = platform::tellFile(_file);
        if (start < 0) {
            const ErrorNumbers numbers = errorNumbers();
            handleError(kxFileStreamException::kRead, numbers.cErrorNumber, numbers.osErrorNumber);
        }
        _bufferStart = static_cast<uint64_t>(start);
        _bufferIndex = 0;
    } else if (_bufferIndex != 0) {
        // The unread bytes move to the front; the block follows them.
        const uint32_t kept = _bufferLength - _bufferIndex;
        std::memmove(_readBuffer.get(), _readBuffer.get() + _bufferIndex, kept);
        _bufferStart += _bufferIndex;
        _bufferLength = kept;
        _bufferIndex = 0;
    }
    // With the block already full and the index at 0, this reads nothing.
    const size_t count = std::fread(_readBuffer.get() + _bufferLength, 1, kReadBlockSize - _bufferLength, _file);
    _bufferLength += static_cast<uint32_t>(count);
    if (std::ferror(_file)) {
        // Taken before dropReadBuffer, whose seek could change them. Its own failure is swallowed
        // so that the read error is the one thrown.
        const ErrorNumbers numbers = errorNumbers();
        // What the buffer held stays unread: put the stream back there.
        try {
            dropReadBuffer(kxFileStreamException::kRead);
        } catch (const kxFileStreamException&) {}
        handleError(kxFileStreamException::kRead, numbers.cErrorNumber, numbers.osErrorNumber);
    }
}

// Refills the buffer on every call and returns up to n bytes at the reader without consuming them;
// fewer come back near the end of the file.
std::span<const uint8_t> kxFileStream::peekBeyondBuffer(uint32_t n) {
    KX_ASSERT_STATE(isOpen());
    KX_ASSERT_PARAMETER(n <= kPeekLimit);
    if (_inMemory) {
        const std::span<const uint8_t> left = memoryLeft();
        return left.first(std::min<size_t>(n, left.size()));
    }
    fillReadBuffer();
    return {_readBuffer.get() + _bufferIndex, std::min(n, _bufferLength - _bufferIndex)};
}

// Moves only a memory file's reader, and n may not pass its end.
void kxFileStream::skipInMemory(uint32_t n) {
    KX_ASSERT_PARAMETER(n <= memoryLeft().size());
    _memoryPosition += n;
}

// Each call sets lastReadCount and lastReadWasShort, so callers see how much arrived at the end of
// the file. With 10 unread buffered bytes and n 30 below kReadBlockSize, 10 come from the buffer
// and a new block supplies the other 20.
void kxFileStream::_read(void* buffer, uint32_t n) {
    KX_ASSERT_STATE(isOpen());
    if (_inMemory) {
        const std::span<const uint8_t> left = memoryLeft();
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n, left.size()));
        if (count != 0) std::memcpy(buffer, left.data(), count);
        _memoryPosition += count;
        _lastReadCount = count;
        _lastReadWasShort = count < n;
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t count = 0;
    while (count < n) {
        if (_bufferIndex == _bufferLength) {
            // The buffer is used up: the C library's stream stands where the
            // reader does.  A long read goes straight into the caller's
            // buffer, a short one through a new block.
            forgetReadBuffer();
            if (n - count >= kReadBlockSize) {
                switchTo(kReading, kxFileStreamException::kRead);
                platform::fileServices().clearErrors();
                count += static_cast<uint32_t>(std::fread(out + count, 1, n - count, _file));
                if (std::ferror(_file)) {
                    const ErrorNumbers numbers = errorNumbers();
                    _lastReadCount = count;
                    _lastReadWasShort = true;
                    handleError(kxFileStreamException::kRead, numbers.cErrorNumber, numbers.osErrorNumber);
                }
                // fread returns short only at the end of the file or on an error, so the loop ends
                // here either way.
                break;
            }
            fillReadBuffer();
            if (_bufferLength == 0) break;  // the end of the file
        }
        const uint32_t part = std::min(n - count, _bufferLength - _bufferIndex);
        std::memcpy(out + count, _readBuffer.get() + _bufferIndex, part);
        _bufferIndex += part;
        count += part;
    }
    _lastReadCount = count;
    _lastReadWasShort = count < n;
}

void kxFileStream::_write(const void* buffer, uint32_t n) {
    KX_ASSERT_STATE(isOpen());
    if (_inMemory) {
        // Read-only, like a file opened for reading: only nothing is written.
        if (n != 0) handleError(kxFileStreamException::kWrite, EBADF, 0);
        return;
    }
    // Dropping the read buffer first makes the bytes land at the reader's position and not at the
    // block's end.
    dropReadBuffer(kxFileStreamException::kWrite);
    switchTo(kWriting, kxFileStreamException::kWrite);
    platform::fileServices().clearErrors();
    // fwrite is not called for zero bytes.
    const size_t count = n ? std::fwrite(buffer, 1, n, _file) : 0;
    if (count != n || std::ferror(_file)) {
        const ErrorNumbers numbers = writeErrorNumbers();
        handleError(kxFileStreamException::kWrite, numbers.cErrorNumber, numbers.osErrorNumber);
    }
}

// Counts from the reader's offset, not the C stream's, and gives 0 when the reader stands past the
// end.
uint64_t kxFileStream::bytesLeft() {
    KX_ASSERT_STATE(isOpen());
    if (_inMemory) return memoryLeft().size();
    platform::fileServices().clearErrors();
    uint64_t length = 0;
    const int64_t current = currentOffset();
    if (current < 0 || !platform::fileLength(_file, length)) {
        const ErrorNumbers numbers = errorNumbers();
        handleError(kxFileStreamException::kRead, numbers.cErrorNumber, numbers.osErrorNumber);
    }
    return length > static_cast<uint64_t>(current) ? length - static_cast<uint64_t>(current) : 0;
}

bool kxFileStream::fileExists(const std::string& name, kxFileStreamException::TErrorCode& code, std::string& text) {
    return probe(name, "rb", code, text);
}

bool kxFileStream::fileIsWriteable(const std::string& name, kxFileStreamException::TErrorCode& code,
                                   std::string& text) {
    // Append mode leaves an existing file's contents alone but creates the file if it is absent.
    return probe(name, "ab+", code, text);
}

// ---------------------------------------------------------------------------
// kxBinaryFileStream

kxBinaryFileStream::kxBinaryFileStream(const std::string& fileName, TReadWriteMode mode) {
    open(fileName.c_str(), mode);
}

kxBinaryFileStream::~kxBinaryFileStream() = default;

void kxBinaryFileStream::open(const char* fileName, TReadWriteMode mode) { _open(fileName, mode, true); }

kxBinaryFileStream& kxBinaryFileStream::readRaw(void* buffer, uint32_t n) {
    _read(buffer, n);
    return *this;
}

kxBinaryFileStream& kxBinaryFileStream::writeRaw(const void* buffer, uint32_t n) {
    _write(buffer, n);
    return *this;
}

// A string is a 32-bit length followed by that many bytes. The length is capped by the bytes left
// in the file, so a length of 100 with 40 bytes left reads 40 bytes and marks the read short.
kxBinaryFileStream& kxBinaryFileStream::read(std::string& text) {
    uint32_t length = 0;
    _read(&length, sizeof length);
    const bool lengthCut = lastReadWasShort();
    // After the read above any pending writes have reached the file, so the
    // system's length is the stream's length.
    const uint64_t left = bytesLeft();
    const uint32_t available = left < length ? static_cast<uint32_t>(left) : length;
    std::string characters(available, '\0');
    uint32_t arrived = 0;
    if (available > 0) {
        _read(characters.data(), available);
        arrived = lastReadCount();
    }
    characters.resize(arrived);
    text = std::move(characters);
    // Replaces the counts of the last _read with those for the whole string.
    _lastReadCount = arrived;
    _lastReadWasShort = lengthCut || arrived < length;
    return *this;
}

// An empty string is written as its zero length alone.
kxBinaryFileStream& kxBinaryFileStream::write(const std::string& text) {
    KX_ASSERT_PARAMETER(static_cast<uint64_t>(text.size()) <= UINT32_MAX);
    const uint32_t length = static_cast<uint32_t>(text.size());
    _write(&length, sizeof length);
    if (length > 0) _write(text.data(), length);
    return *this;
}

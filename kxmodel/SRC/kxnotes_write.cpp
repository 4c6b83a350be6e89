// Changing notes and rewriting the notes section in the trace file.
//
// The notes section is rewritten in place: its records go over the old ones
// and the file is cut (or zero-extended) right after them.  That is only safe
// when the notes are the last bytes of the physical file, so the rewrite
// checks the section table first and refuses (result 0, file untouched) when
// any other data could be overwritten or cut off:
//   - there is no TNOTES entry, or there are several;
//   - TNOTES does not end at the end of the physical file (trailing bytes,
//     another logical trace file after this one);
//   - another section has bytes at or after the start of the notes, or would
//     decide the end of the logical trace file instead of TNOTES;
//   - the notes would start inside the header or the section table.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "kxnotes.hpp"
#include "kxtrcfil.hpp"
#include "kxtrcfmt.hpp"
#include "platform/exception.hpp"

using F = kxTraceFileFormat;

namespace {

// Whether the byte at that offset of the file exists.
bool byteExists(kxBinaryFileStream& theStream, uint64_t theOffset) {
    if (theOffset > std::numeric_limits<kxFileStream::Position>::max()) {
        return false;
    }
    theStream.seek(static_cast<kxFileStream::Position>(theOffset));
    uint8_t byte = 0;
    theStream.read(&byte, 1);
    return theStream.lastReadCount() == 1;
}

// The index of the notes entry when the notes may be rewritten in place,
// nothing otherwise.  theLogicalStart is the offset of the logical trace file
// in the physical file.
std::optional<uint32_t> rewritableNotesEntry(const kxSectionTable& theTable, uint32_t theLogicalStart,
                                             kxBinaryFileStream& theStream) {
    const uint32_t n = theTable.numberOfEntries();
    std::optional<uint32_t> notes;
    for (uint32_t i = 0; i < n; ++i) {
        if (theTable.entry(i).hasName(F::kTNotesSectionName)) {
            if (notes) {
                return std::nullopt;  // two notes sections: which one a reader keeps is not ours to change
            }
            notes = i;
        }
    }
    if (!notes) {
        return std::nullopt;
    }
    const F::TSectionTableEntry& entry = theTable.entry(*notes);
    // Header and table stay in front of the notes.
    if (entry._offset < F::kSectionTableOffset + uint64_t{n} * F::TSectionTableEntry::kSize) {
        return std::nullopt;
    }
    // No other section may own bytes from the notes on, and TNOTES must stay
    // the entry that ends the logical trace file (largest offset, the later
    // entry on equal offsets).
    for (uint32_t i = 0; i < n; ++i) {
        if (i == *notes) {
            continue;
        }
        const F::TSectionTableEntry& other = theTable.entry(i);
        if (other.end() > entry._offset || (other._offset == entry._offset && i > *notes)) {
            return std::nullopt;
        }
    }
    // The notes are the last bytes of the physical file.
    const uint64_t end = uint64_t{theLogicalStart} + entry.end();
    if (!byteExists(theStream, end - 1) || byteExists(theStream, end)) {
        return std::nullopt;
    }
    return notes;
}

}  // namespace

// ---- kxNotesSection ---------------------------------------------------------------------

bool kxNotesSection::addAnnotation(const std::string& theAnnotation, uint32_t theEventNumber) {
    // The record's one-byte length describes at most 254 characters.
    if (theAnnotation.size() > F::kMaxNoteTextLength) {
        return false;
    }
    const int32_t key = static_cast<int32_t>(theEventNumber);
    return _noteTable.try_emplace(key, kxNoteElement(theAnnotation, key)).second;
}

bool kxNotesSection::deleteAnnotation(uint32_t theEventNumber) {
    return _noteTable.erase(static_cast<int32_t>(theEventNumber)) > 0;
}

int32_t kxNotesSection::write(const std::string& theTraceFileName) { return write(theTraceFileName, 0); }

int32_t kxNotesSection::write(const std::string& theTraceFileName, uint32_t theLogicalStart) {
    // The records, built before the file is touched.
    F::ByteWriter records;
    int32_t maxNoteLength = 0;
    for (const auto& [eventNumber, element] : _noteTable) {
        const std::string& text = element.getNote();
        if (text.size() > F::kMaxNoteTextLength) {
            return 0;  // put into the set past addAnnotation; its length cannot be written
        }
        F::TNoteEntry entry;
        entry._eventNumber = static_cast<uint32_t>(eventNumber) - 1u;
        entry._lengthOfText = static_cast<uint8_t>(text.size());
        entry.write(records);
        F::writeTerminatedName(records, text);
        maxNoteLength = std::max<int32_t>(maxNoteLength, static_cast<int32_t>(text.size()));
    }

    // A second object on the file, with its stream left open for writing.
    std::unique_ptr<kxTraceFile> file;
    try {
        if (theLogicalStart == 0) {
            file = std::make_unique<kxTraceFile>(theTraceFileName, kxFileStream::kReadWrite, false);
        } else {
            const std::vector<uint32_t> table{1, theLogicalStart, 0};
            file = std::make_unique<kxTraceFile>(theTraceFileName, 1, table, kxFileStream::kReadWrite, false);
        }
    } catch (const kxFileStreamException&) {
        return 0;
    }
    kxBinaryFileStream& stream = file->getCurrentTraceFileStream();
    const kxSectionTable& table = file->getSectionTable();

    const std::optional<uint32_t> notes = rewritableNotesEntry(table, theLogicalStart, stream);
    if (!notes) {
        return 0;
    }
    const uint64_t notesStart = uint64_t{theLogicalStart} + table.entry(*notes)._offset;
    const uint64_t newEnd = notesStart + records.size();
    if (newEnd > std::numeric_limits<kxFileStream::Position>::max()) {
        return 0;
    }
    const auto newLength = static_cast<uint32_t>(records.size());

    stream.seek(static_cast<kxFileStream::Position>(notesStart));
    if (newLength > 0) {
        stream.write(records.bytes().data(), newLength);
    }
    stream.seek(static_cast<kxFileStream::Position>(uint64_t{theLogicalStart} + F::kSectionTableOffset +
                                                    uint64_t{*notes} * F::TSectionTableEntry::kSize +
                                                    F::TSectionTableEntry::kLengthOffset));
    stream.write(newLength);
    stream.flush();
    stream.setLogicalEndOfStream(static_cast<kxFileStream::Position>(newEnd));
    stream.close();
    _maxNoteLength = maxNoteLength;
    return 1;
}

// ---- kxTraceFile ---------------------------------------------------------------------------

namespace {

// Writes the notes of the trace file; on a failed write (result 0 or an
// exception) the change to the set is undone, so that memory and file agree.
template <typename Undo>
int32_t writeOrUndo(kxNotesSection& theNotes, const std::string& theName, uint32_t theLogicalStart, Undo undo) {
    int32_t result = 0;
    try {
        result = theNotes.write(theName, theLogicalStart);
    } catch (...) {
        undo();
        throw;
    }
    if (result == 0) {
        undo();
    }
    return result;
}

}  // namespace

int32_t kxTraceFile::addAnnotation(const std::string& theAnnotation, uint32_t theEventNumber) {
    if (!_TNotesSection.addAnnotation(theAnnotation, theEventNumber)) {
        return 0;
    }
    return writeOrUndo(_TNotesSection, _traceFileName, _logicalStart,
                       [&] { _TNotesSection.deleteAnnotation(theEventNumber); });
}

int32_t kxTraceFile::deleteAnnotation(uint32_t theEventNumber) {
    const auto found = _TNotesSection.getNoteTable().find(static_cast<int32_t>(theEventNumber));
    if (found == _TNotesSection.getNoteTable().end()) {
        return 0;
    }
    const kxNoteElement removed = found->second;
    _TNotesSection.deleteAnnotation(theEventNumber);
    return writeOrUndo(_TNotesSection, _traceFileName, _logicalStart,
                       [&] { _TNotesSection.getNoteTable().try_emplace(removed.key(), removed); });
}

std::string kxTraceFile::getAnnotation(uint32_t theEventNumber) const {
    const auto found = _TNotesSection.getNoteTable().find(static_cast<int32_t>(theEventNumber));
    return found == _TNotesSection.getNoteTable().end() ? std::string() : found->second.getNote();
}

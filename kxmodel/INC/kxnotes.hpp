// The notes section: one line of text (annotation) per event, keyed by the
// 1-based event number.  Reading is done when a trace file is opened; adding,
// deleting and rewriting the section in the file belong to the annotations.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "kxbinstrm.hpp"

class kxNoteElement {
public:
    kxNoteElement() = default;
    kxNoteElement(const std::string& theNote, int32_t theEventNumber)
        : _theNote(theNote), _theEventNumber(theEventNumber) {}
    const std::string& getNote() const { return _theNote; }
    int32_t getEventNumber() const { return _theEventNumber; }
    int32_t key() const { return _theEventNumber; }

private:
    std::string _theNote;
    int32_t _theEventNumber = 0;
};

class kxNotesSection {
public:
    using NoteTable = std::map<int32_t, kxNoteElement>;

    // Reads the records of a section of that length from the stream's
    // position.  A record that runs past the section's end raises
    // IInvalidParameter (message 33006); a second note for an event is not
    // added.
    void read(uint32_t theSectionSize, kxBinaryFileStream& theTraceFileStream);
    void read(std::span<const uint8_t> theSection);

    // Adds a note; false, and nothing changed, when the event has one or the
    // text is longer than 254 characters (the length the file can hold).
    bool addAnnotation(const std::string& theAnnotation, uint32_t theEventNumber);
    // Removes the event's note; false when there is none.
    bool deleteAnnotation(uint32_t theEventNumber);
    // Rewrites the notes section of that file from the set: 1 on success, 0
    // when the file cannot be changed.
    int32_t write(const std::string& theTraceFileName);
    // The same for the logical trace file that starts at that offset of the
    // physical file.  Result 0, with the file untouched, also when the notes
    // are not the last bytes of the physical file, when there is no notes
    // entry and when a note is longer than 254 characters.
    int32_t write(const std::string& theTraceFileName, uint32_t theLogicalStart);

    int32_t getNumberOfNotes() const { return static_cast<int32_t>(_noteTable.size()); }
    int32_t getNumberOfAnnotations() const { return getNumberOfNotes(); }
    int32_t getMaxNoteLength() const { return _maxNoteLength; }
    const NoteTable& getNoteTable() const { return _noteTable; }
    NoteTable& getNoteTable() { return _noteTable; }

private:
    NoteTable _noteTable;
    int32_t _maxNoteLength = 0;
};

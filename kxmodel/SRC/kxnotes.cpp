// Reading the notes section.
#include "kxnotes.hpp"

#include <algorithm>

#include "kxsection.hpp"
#include "kxtrcfmt.hpp"

using F = kxTraceFileFormat;

void kxNotesSection::read(uint32_t theSectionSize, kxBinaryFileStream& theTraceFileStream) {
    read(kxReadSectionBytes(theTraceFileStream, theSectionSize, std::string(F::kTNotesSectionName)));
}

// Rebuilds the table from empty on every call and reads records until the reader is exhausted; a
// record or text cut short by the section end throws. _maxNoteLength ends as the longest text
// length seen, 0 when the section is empty.
void kxNotesSection::read(std::span<const uint8_t> theSection) {
    F::ByteReader r(theSection);
    _noteTable.clear();
    _maxNoteLength = 0;
    while (!r.atEnd()) {
        F::TNoteEntry entry;
        std::string text;
        if (!F::TNoteEntry::read(r, entry) || !F::readNoteText(r, entry._lengthOfText, text)) {
            kxThrowDamagedSection("TNOTES", "a note runs past the end of the section");
        }
        // The file keeps the event number less 1.
        const int32_t eventNumber = static_cast<int32_t>(entry._eventNumber + 1u);
        _maxNoteLength = std::max<int32_t>(_maxNoteLength, entry._lengthOfText);
        // try_emplace keeps the first note read for an event number and drops later duplicates.
        _noteTable.try_emplace(eventNumber, kxNoteElement(text, eventNumber));
    }
}

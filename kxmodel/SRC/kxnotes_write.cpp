// Changing notes and rewriting the notes section in the trace file.
#include "kxnotes.hpp"

#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

namespace {
[[noreturn]] void notYetAvailable(const char* what) {
    KX_THROW(IInvalidRequest(std::string(what) + " is not yet available.", 0, IException::recoverable));
}
}  // namespace

bool kxNotesSection::addAnnotation(const std::string&, uint32_t) { notYetAvailable("Adding a note"); }

bool kxNotesSection::deleteAnnotation(uint32_t) { notYetAvailable("Deleting a note"); }

int32_t kxNotesSection::write(const std::string&) { notYetAvailable("Writing the notes section"); }

int32_t kxTraceFile::addAnnotation(const std::string&, uint32_t) { notYetAvailable("Adding a note"); }

int32_t kxTraceFile::deleteAnnotation(uint32_t) { notYetAvailable("Deleting a note"); }

std::string kxTraceFile::getAnnotation(uint32_t theEventNumber) const {
    const auto found = _TNotesSection.getNoteTable().find(static_cast<int32_t>(theEventNumber));
    return found == _TNotesSection.getNoteTable().end() ? std::string() : found->second.getNote();
}

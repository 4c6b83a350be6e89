// The command line, the checks on the trace file, the walk over the section
// table and the readers of the sections TINFO, TPROCS, TCUNIT and TSUM.
#include <algorithm>
#include <iostream>
#include <new>
#include <set>

#include "kxintmath.hpp"
#include "kxoutfil.hpp"
#include "kxtrcfmt.hpp"
#include "platform/bytes.hpp"
#include "platform/files.hpp"
#include "qvtrace.hpp"

namespace qvdump {

using Format = kxTraceFileFormat;
using platform::bytes::ByteReader;

namespace {
const char kVersion[] = "1.04";
// The information record as read: the fixed part and the 256-byte block.
const size_t kInfoRecordSize = Format::TINFOSection::kSize + Format::TINFOSection::kVSKDataSize;

std::string dec(int64_t v) { return kxIntegerMath::asDecimalString(v); }
std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

std::string usageText(const std::string& program) {
    return std::string("\nVersion: ") + kVersion + "\n\n" + "\nUsage: " + program +
           " <Trace File> [-h Hostname] [-s Session Name]\n\n" + "Typical invocation:\n" + "\t" + program +
           " mytracefile.trc \n" + "\t" + program + " mytracefile.trc -h buildhost.example.com -s mysession\n" +
           "Converts VMQ Tracemoor data into Eclipse TPTP profiler xml format.\n" +
           "Trace File name (.trc extension) is required.\n" +
           "Optional parameter Hostname refers to the host where the trace file was created. \n" +
           "Optional parameter Session name refers to the name to use to group source lookup information. \n";
}

// Names in TPROCS and TCUNIT run to their NUL, however long.
const size_t kAnyLength = SIZE_MAX;

// Ends the conversion with `shortRead` unless the file holds the section.
void requireInInput(const TraceInput& input, uint32_t offset, uint32_t length, const char* shortRead) {
    if (uint64_t{offset} + length > input.size()) fail(shortRead);
}

// Reads a whole section; the length is checked against the file before any
// memory is taken for it.
std::vector<uint8_t> readSection(TraceInput& input, uint32_t offset, uint32_t length, const char* noSpace,
                                 const char* shortRead) {
    requireInInput(input, offset, length, shortRead);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        fail(noSpace);
    }
    if (length != 0 && input.read(bytes.data(), length) != length) fail(shortRead);
    return bytes;
}

// Writes the document next to its final name and renames it when complete,
// so that a failed run leaves no partial document.  A file that cannot be
// made is named with the system's reason (a full disk, ...).
void writeOutputFile(Conversion& conversion, const std::string& outputName) {
    try {
        kxOutputFiles outputs("qvdump", {conversion.traceFileName});
        kxOutputFile& document = outputs.add(outputName, true);  // text: the platform's line ends
        writeTraceXml(conversion, document.stream());
        outputs.commit();
    } catch (const kxOutputFileError& error) {
        const std::string reason = ": " + error.systemText() + "\n";
        switch (error.step()) {
            case kxOutputFileError::kIsTheInput:
                fail("The output file " + inQuotes(outputName) + " would replace the trace file\n");
            case kxOutputFileError::kCreate: fail("Can't create file " + inQuotes(outputName) + reason);
            case kxOutputFileError::kWrite:
            case kxOutputFileError::kCommit: break;
        }
        fail("Can't write file " + inQuotes(outputName) + reason);
    }
}

// Refuses a trace whose logical trace file `number` is cut: what runs past
// the end of the file.
[[noreturn]] void failCut(const Conversion& conversion, size_t number, const char* what) {
    fail("The trace file " + inQuotes(conversion.traceFileName) + " is damaged: logical trace file " +
         std::to_string(number) + ": " + what + " runs past the end of the file.\n");
}

// Logical trace file `number` at `start`, behind the first: its table, read
// into `table`; false when the bytes there begin none (no magic number).  A
// file cut inside its header or section table is refused as damaged.
bool readLaterTable(const Conversion& conversion, TraceInput& input, uint64_t start, size_t number,
                    std::vector<Format::TSectionTableEntry>& table) {
    const uint64_t size = input.size();
    uint8_t headerBytes[Format::THeader::kSize];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof headerBytes, size - start));
    if (!input.seek(start) || input.read(headerBytes, want) != want) fail("SECTAB offset info is not correct...\n");
    if (want < 4 || platform::bytes::loadU32(headerBytes) != Format::kMagicNumber) return false;
    if (want < sizeof headerBytes) failCut(conversion, number, "its header");
    Format::THeader header;
    header.decode(headerBytes);
    table.assign(header._numberOfSections, {});
    for (Format::TSectionTableEntry& entry : table) {
        uint8_t entryBytes[Format::TSectionTableEntry::kSize];
        if (input.read(entryBytes, sizeof entryBytes) != sizeof entryBytes)
            failCut(conversion, number, "its section table");
        entry.decode(entryBytes);
    }
    return true;
}

// Only the first logical trace file, which starts at byte 0 with `first`, is
// converted: says on the error stream what else the file holds, the logical
// trace files behind it and damage that ends the walk over them, so that no
// run is left out without a word.
void checkLaterLogicalFiles(const Conversion& conversion, TraceInput& input,
                            const std::vector<Format::TSectionTableEntry>& first) {
    const uint64_t size = input.size();
    std::string damage = Format::tableDamage(first, [&](uint64_t n) { return n <= size; });
    size_t files = 1;
    std::vector<Format::TSectionTableEntry> table;
    for (uint64_t start = Format::logicalFileLength(first); damage.empty() && start < size;) {
        ++files;
        if (!readLaterTable(conversion, input, start, files, table)) {
            damage = "the bytes from offset " + std::to_string(start) +
                     " on do not begin with the magic number of a trace file";
            break;
        }
        damage = Format::tableDamage(table, [&](uint64_t n) { return n <= size - start; });
        start += Format::logicalFileLength(table);
    }
    if (!conversion.err) return;
    if (!damage.empty()) {
        *conversion.err << "qvdump: the trace file " << inQuotes(conversion.traceFileName)
                        << " is damaged: logical trace file " << files << ": " << damage
                        << "; only logical trace file 1 is converted.\n";
    } else if (files > 1) {
        *conversion.err << "qvdump: the trace file holds " << files
                        << " logical trace files; only the first is converted (kxappend joins them into one).\n";
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// Inputs

FileInput::~FileInput() {
    if (_file) std::fclose(_file);
}

bool FileInput::open(const std::string& name) {
    _file = std::fopen(name.c_str(), "rb");
    if (!_file) return false;
    uint64_t size = 0;
    _size = platform::fileLength(_file, size) ? size : 0;
    return true;
}

bool FileInput::seek(uint64_t position) {
    if (position > 0x7FFFFFFFu) return false;
    return std::fseek(_file, static_cast<long>(position), SEEK_SET) == 0;
}

size_t FileInput::read(uint8_t* buffer, size_t count) { return std::fread(buffer, 1, count, _file); }

// ---------------------------------------------------------------------------
// Records

MethodRecord& Conversion::findOrAddMethod(uint16_t functionId, CompileUnitRecord* unit) {
    // One record per id: the index finds the first record of the id, as a
    // search of the methods in creation order would.
    auto [slot, added] = methodIndex.try_emplace(functionId, methods.size());
    if (!added) {
        MethodRecord& record = methods[slot->second];
        if (!record.compileUnit) record.compileUnit = unit;
        return record;
    }
    methods.push_back(MethodRecord{functionId, unit, 0, {}});
    return methods.back();
}

CompileUnitRecord& Conversion::addCompileUnit(int32_t id, int32_t moduleId, const std::string& sourceName) {
    CompileUnitRecord& unit = compileUnitStore.emplace_back();
    unit.id = id;
    unit.moduleId = moduleId;
    unit.sourceName = sourceName;
    unit.shortName = shortName(sourceName);
    compileUnits[static_cast<uint16_t>(id)] = &unit;
    return unit;
}

// ---------------------------------------------------------------------------
// Section readers

void readInfoSection(Conversion& c, std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    Format::TINFOSection record;
    Format::TINFOSection::read(reader, record);  // the bytes are the zero-filled information record
    TraceInfo& info = c.info;
    info.numberOfModules = record._numberOfModules;
    info.numberOfFunctions = record._numberOfFunctions;
    info.maxThreadNumber = record._maxThreadNumber;
    info.timestamps = record._timestamps;
    info.ticksAtLastEvent = record._ticksAtLastEvent;
    info.loggingOverhead = static_cast<uint32_t>(record._loggingOverhead);
    info.monitorCallOverhead = static_cast<uint32_t>(record._monitorCallOverhead);
    // The generator stores the low 16 bits of its unsigned overheads.
    info.functionCallOverhead = static_cast<uint16_t>(record._overhead._functionCall);
    info.functionReturnOverhead = static_cast<uint16_t>(record._overhead._functionReturn);
    info.userEventOverhead = static_cast<uint16_t>(record._overhead._userEvent);
    info.clockFrequency = record._clockFrequency;
    c.haveInfo = true;

    c.startTime = traceStartTime(record._date.asString().data(), record._time.asString().data(), c.host);
    c.timed = record.isTimed();
    if (c.timed && info.clockFrequency != 0) {
        if (info.clockFrequency < 0) fail("TINFO info is not correct...\n");
        c.clockFrequency = info.clockFrequency;
    }
}

void readProcsSection(Conversion& c, std::span<const uint8_t> bytes) {
    const char* const damaged = "TPROCS info is not correct...\n";
    ByteReader section(bytes);
    const uint32_t expectedModules = c.info.numberOfModules;
    uint32_t modules = 0;
    while (modules < expectedModules && !section.atEnd()) {
        const size_t start = section.position();
        Format::TModuleData module;
        if (!Format::TModuleData::read(section, module)) fail(damaged);
        // The length counts from the record's start: the next module cannot
        // begin before the length field ends.
        const int64_t next = static_cast<int64_t>(start) + static_cast<int32_t>(module._moduleDataLength);
        const int64_t afterLength = static_cast<int64_t>(start + sizeof module._moduleDataLength);
        if (next < afterLength) fail("Offset of next module is " + dec(next - afterLength) + "\n");
        // The section up to the module's end, its cursor after the module
        // record.  The name runs to its NUL, whatever its length field says.
        ByteReader moduleBytes = section.range(0, static_cast<uint64_t>(next));
        std::string name;
        if (moduleBytes.failed() || !moduleBytes.seek(section.position()) ||
            !moduleBytes.readTerminated(kAnyLength, name))
            fail(damaged);
        c.moduleNames[module._moduleId] = std::move(name);

        uint32_t functions = 0;
        // Where the function records end: past the module when the segment
        // pair of the last one does not fit in it.
        size_t end = moduleBytes.position();
        while (functions < module._numberOfFunctions && end < moduleBytes.size()) {
            // A record that does not fit before the next module is not read.
            Format::TFunctionData function;
            std::string functionName;
            if (!Format::TFunctionData::read(moduleBytes, function) ||
                !moduleBytes.readTerminated(kAnyLength, functionName))
                break;
            c.functionNames[function._functionId] = std::move(functionName);
            ++functions;
            end = moduleBytes.position() + (function.hasSegmentData() ? Format::TSegmentData::kSize : 0);
            if (!moduleBytes.seek(end)) break;
        }
        if (functions < module._numberOfFunctions)
            fail("\nOnly " + dec(functions) + " procs (expected " + dec(module._numberOfFunctions) + ")\n");
        if (end != moduleBytes.size())
            fail("\nNext module offset at 0x" + hexText(end) + " (expected 0x" + hexText(moduleBytes.size()) + ")\n");
        section.seek(moduleBytes.size());
        ++modules;
    }
    if (modules < expectedModules)
        fail("\nOnly " + dec(modules) + " modules (expected " + dec(expectedModules) + ")\n");
    if (!section.atEnd())
        fail("\nEnding offset 0x" + hexText(section.position()) + " (expected 0x" + hexText(section.size()) + ")\n");
}

void readCompileUnitSection(Conversion& c, std::span<const uint8_t> bytes) {
    ByteReader section(bytes);
    CompileUnitRecord* current = nullptr;
    for (uint32_t group = 0; group < c.info.numberOfModules; ++group) {
        // Without the room for a group header: module 0 without units.
        Format::TCompileUnitHeader header;
        Format::TCompileUnitHeader::read(section, header);
        for (uint32_t u = 0; u < header._numberOfCompileUnits; ++u) {
            Format::TCompileUnitData unit;
            std::string name;
            if (!Format::TCompileUnitData::read(section, unit) || !section.readTerminated(kAnyLength, name))
                fail("TCUNIT info is not correct...\n");
            // A unit without a name lends its functions to the unit before it.
            if (!name.empty()) current = &c.addCompileUnit(unit._compileUnitId, header._moduleId, name);
            // Function ids that do not fit are not read: the end check fails.
            if (section.has(size_t{unit._numberOfFunctions} * sizeof(Format::TShortFunctionId))) {
                for (uint32_t f = 0; f < unit._numberOfFunctions; ++f) {
                    MethodRecord& method = c.findOrAddMethod(section.u16(), current);
                    if (current) current->methods.push_back(&method);
                }
            }
        }
    }
    if (!section.atEnd())
        fail("\nEnding offset 0x" + hexText(section.position()) + " (expected 0x" + hexText(section.size()) + ")\n");
}

void readSummarySection(Conversion& c, std::span<const uint8_t> bytes) {
    const char* const damaged = "TSUM info is not correct...\n";
    ByteReader section(bytes);
    for (uint32_t m = 0; m < c.info.numberOfModules; ++m) {
        Format::TModuleSummaryHeader module;
        if (!Format::TModuleSummaryHeader::read(section, module)) fail(damaged);
        for (uint32_t f = 0; f < module._numberOfFunctions; ++f) {
            Format::TFunctionSummaryHeader function;
            if (!Format::TFunctionSummaryHeader::read(section, function)) fail(damaged);
            MethodRecord& method = c.findOrAddMethod(static_cast<uint16_t>(function._functionId), nullptr);
            if (method.name.empty()) {
                auto name = c.functionNames.find(method.id);
                if (name != c.functionNames.end()) method.name = name->second;
            }
            for (uint32_t t = 0; t < function._numberOfThreads; ++t) {
                Format::TThreadSummaryData thread;
                if (!Format::TThreadSummaryData::read(section, thread)) fail(damaged);
                method.totalCalls += thread._numberOfCalls;
                // The called functions and user events are passed over.
                const uint64_t passedOver =
                    uint64_t{thread._numberOfFunctions} * Format::TCalledFunctionSummaryData::kSize +
                    uint64_t{thread._numberOfUserEvents} * Format::TUserEventSummaryData::kSize;
                if (!section.holds(section.position(), passedOver)) fail(damaged);
                section.skip(static_cast<size_t>(passedOver));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The program

namespace {

// The options after the trace file's name: -h host name, -s session name.
void readOptions(Conversion& conversion, const std::vector<std::string>& arguments) {
    if (!conversion.traceFileName.empty() && conversion.traceFileName[0] == '-')
        fail("Parameter error.  The first parameter must be the trace file name.\n");
    for (size_t i = 2; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.size() >= 2 && a[0] == '-' && (a[1] == 'h' || a[1] == 's') && i + 1 < arguments.size()) {
            (a[1] == 'h' ? conversion.hostName : conversion.sessionName) = arguments[i + 1];
            ++i;
        }
    }
}

// Reads and checks the file header; returns its number of sections.
uint32_t readHeader(Conversion& conversion, TraceInput& input) {
    uint8_t headerBytes[Format::THeader::kSize];
    Format::THeader header;
    if (!input.seek(0) || input.read(headerBytes, sizeof headerBytes) != sizeof headerBytes ||
        (header.decode(headerBytes), header._magicNumber != Format::kMagicNumber))
        fail(inQuotes(conversion.traceFileName) + " is not a KX event log file\n");
    if (header._versionId._versionNumber < Format::kCurrentVersionId._versionNumber)
        fail("QVDUMP does not support this trace file version.\nThe trace file version is '" +
             versionText(header._versionId) + "'.\nQVDUMP supports only version '" +
             versionText(Format::kCurrentVersionId) + "'.\n");
    conversion.headerFlags = header._flags;
    conversion.clockFrequency = conversion.host.performanceFrequency();
    return header._numberOfSections;
}

// Reads the section named `name` at offset, the input positioned there;
// sections the conversion does not use are passed over.
void readNamedSection(Conversion& conversion, TraceInput& input, const std::string& name, uint32_t offset,
                      uint32_t length) {
    if (name == Format::kTInfoSectionName) {
        std::vector<uint8_t> record(kInfoRecordSize, 0);
        size_t want = std::min<size_t>(length, kInfoRecordSize);
        if (want == 0 || input.read(record.data(), want) == 0) fail("TINFO info is not correct...\n");
        readInfoSection(conversion, record);
    } else if (name == Format::kTProcsSectionName) {
        auto bytes = readSection(input, offset, length, "Can't get enough space for symbol tables\n",
                                 "Can't read in all of the symbol tables\n");
        readProcsSection(conversion, bytes);
    } else if (name == Format::kTCUnitSectionName) {
        auto bytes = readSection(input, offset, length, "Can't get enough space for compile unit tables\n",
                                 "Can't read in all the compile unit tables\n");
        readCompileUnitSection(conversion, bytes);
    } else if (name == Format::kTSumSectionName) {
        if (length != 0) {
            auto bytes = readSection(input, offset, length, "Can't get enough space for summary tables\n",
                                     "Can't read in all of the summary tables\n");
            readSummarySection(conversion, bytes);
        }
    } else if (name == Format::kTraceSectionName) {
        // Read through a window, twice now and once more while the
        // document is written: never held whole.
        requireInInput(input, offset, length, "Can't read in all of the events\n");
        checkTraceEvents(conversion, input, offset, length);
    }
}

// The writers name each section the conversion reads once, and TINFO first.
void checkSectionOrder(const Conversion& conversion, std::set<std::string>& seen, const std::string& name) {
    const bool known = name == Format::kTInfoSectionName || name == Format::kTProcsSectionName ||
                       name == Format::kTCUnitSectionName || name == Format::kTSumSectionName ||
                       name == Format::kTraceSectionName;
    if (!known) return;
    if (!seen.insert(name).second) fail("SECTAB info is not correct...\n");
    if (name != Format::kTInfoSectionName && !conversion.haveInfo) fail("TINFO info is not correct...\n");
}

// The walk over the section table, reading each section as it is met;
// returns the table.
std::vector<Format::TSectionTableEntry> readSections(Conversion& conversion, TraceInput& input, uint32_t sections) {
    std::set<std::string> seen;
    std::vector<Format::TSectionTableEntry> table;
    uint64_t tablePosition = Format::kSectionTableOffset;
    for (uint32_t s = 0; s < sections; ++s) {
        uint8_t entryBytes[Format::TSectionTableEntry::kSize];
        if (!input.seek(tablePosition) || input.read(entryBytes, sizeof entryBytes) != sizeof entryBytes)
            fail("SECTAB info is not correct...\n");
        tablePosition += sizeof entryBytes;
        Format::TSectionTableEntry& entry = table.emplace_back();
        entry.decode(entryBytes);
        // An offset is an INT4: a negative one cannot be reached.
        const int32_t offset = static_cast<int32_t>(entry._offset);
        if (offset < 0 || !input.seek(static_cast<uint64_t>(offset))) fail("SECTAB offset info is not correct...\n");
        const std::string name = entry.name();
        checkSectionOrder(conversion, seen, name);
        readNamedSection(conversion, input, name, static_cast<uint32_t>(offset), entry._length);
        if (!input.seek(tablePosition)) fail("SECTAB offset info is not correct...\n");
    }
    if (!conversion.haveInfo) fail("TINFO info is not correct...\n");
    return table;
}

// Reads the trace from the given input, or else from the named file, and
// writes the document to xml, or else to the output file.
void convert(Conversion& conversion, TraceInput* givenInput, std::ostream* xml) {
    FileInput file;
    TraceInput* input = givenInput;
    if (!input) {
        if (!file.open(conversion.traceFileName)) fail("Can't open file " + inQuotes(conversion.traceFileName) + "\n");
        input = &file;
    }
    const uint32_t sections = readHeader(conversion, *input);
    const std::vector<Format::TSectionTableEntry> table = readSections(conversion, *input, sections);
    checkLaterLogicalFiles(conversion, *input, table);
    if (xml)
        writeTraceXml(conversion, *xml);
    else
        writeOutputFile(conversion, outputFileName(conversion.traceFileName));
}

}  // namespace

int runConversion(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Host& host,
                  TraceInput* givenInput, std::ostream* xml) {
    const std::string program = arguments.empty() ? std::string("qvdump") : arguments[0];
    if (arguments.size() < 2) {
        out << usageText(program);
        return 1;
    }
    Conversion conversion(host);
    conversion.err = &err;
    conversion.traceFileName = arguments[1];
    try {
        readOptions(conversion, arguments);
        convert(conversion, givenInput, xml);
    } catch (const ConversionFailure& failure) {
        if (conversion.progress) conversion.progress->finish();
        out << failure.message;
        out.flush();
        return 1;
    }
    return 0;
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Host& host) {
    return runConversion(arguments, out, err, host);
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return run(arguments, out, err, systemHost());
}

}  // namespace qvdump

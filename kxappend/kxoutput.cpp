// The output file: one logical trace file holding the merged tables.
//
// Every section is measured as it is written: the sections are built as
// bytes from the merged sets (counts and lengths taken from the records
// themselves), the summary section is measured on the stream, and the
// header and section table are written last, over the room kept for them.
#include <algorithm>
#include <cstring>

#include "kxappend.hpp"
#include "kxoutfil.hpp"

namespace kxappend {

namespace {

using Writer = F::ByteWriter;

void putBytes(kxBinaryFileStream& stream, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) stream.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// TPROCS: each module with the functions of its list that the set holds;
// counts and lengths from what is written.
std::vector<uint8_t> modulesSection(kxModuleSet& modules, const kxFunctionSet& functions) {
    Writer w;
    for (auto& [id, module] : modules) {
        // Ids the function set lacks are left out of the list as well, so
        // that the summary section names the same functions.
        auto& list = module.getFunctionsInModuleTable();
        for (auto it = list.begin(); it != list.end();) {
            it = functions.count(it->first) == 0 ? list.erase(it) : std::next(it);
        }
        F::TModuleData data = module.getData();
        data._moduleId = id;
        data._numberOfFunctions = static_cast<uint16_t>(list.size());
        std::string name = module.name();
        name.resize(data._moduleNameLength, ' ');
        Writer body;
        for (const auto& [functionId, element] : list) {
            const kxFunction& function = functions.at(functionId);
            F::TFunctionData fd = function.getData();
            fd._functionId = functionId;
            fd._functionNameLength = static_cast<uint16_t>(function.name().size());
            fd.write(body);
            F::writeNameAfterLength(body, function.name());
            if (fd.hasSegmentData()) {
                F::TSegmentData segment;
                segment._segmentId = function.getSegmentId();
                segment._offset = function.getSegmentOffset();
                segment.write(body);
            }
        }
        data._moduleDataLength = static_cast<uint32_t>(F::TModuleData::kSize + name.size() + 1 + body.size());
        module.getData() = data;
        data.write(w);
        F::writeNameAfterLength(w, name);
        w.putBytes(body.bytes());
    }
    return w.take();
}

std::vector<uint8_t> userEventsSection(const kxUserSection::UserEventTable& userEvents) {
    Writer w;
    for (const auto& [id, element] : userEvents) F::writeCountedName(w, element._userEvent);
    return w.take();
}

// TCUNIT: one group per module, in module order (a module without units
// gets an empty group, so that the section holds as many groups as TPROCS
// holds modules).
std::vector<uint8_t> compileUnitsSection(const kxModuleSet& modules,
                                         const kxCompileUnitSection::CompileUnitTable& units) {
    Writer w;
    for (const auto& [moduleId, module] : modules) {
        F::TCompileUnitHeader header;
        header._moduleId = moduleId;
        auto group = units.find(moduleId);
        if (group == units.end()) {
            header.write(w);
            continue;
        }
        header._numberOfCompileUnits = static_cast<uint16_t>(group->second._compileUnitDataTable.size());
        header.write(w);
        for (const auto& [unitId, unit] : group->second._compileUnitDataTable) {
            F::TCompileUnitData data;
            data._compileUnitId = unitId;
            data._numberOfFunctions = static_cast<uint16_t>(unit._tracedFunctionTable.size());
            data.write(w);
            F::writeTerminatedName(w, unit._name);
            for (const auto& [functionId, element] : unit._tracedFunctionTable) w.putU16(functionId);
        }
    }
    return w.take();
}

std::vector<uint8_t> classesSection(const kxClassSet& classes) {
    Writer w;
    for (const auto& [id, theClass] : classes) {
        F::TClassData data;
        data._classId = id;
        data._classNameLength = static_cast<uint16_t>(theClass.name().size());
        data.write(w);
        F::writeNameAfterLength(w, theClass.name());
    }
    return w.take();
}

std::vector<uint8_t> sourceFilesSection(const kxSourceFileSet& sourceFiles) {
    Writer w;
    for (const auto& [id, sourceFile] : sourceFiles) {
        F::TSourceFileEntry entry;
        entry._sourceFileId = id;
        entry._sourceFileNameLength = static_cast<uint16_t>(sourceFile.name().size());
        entry.write(w);
        F::writeNameAfterLength(w, sourceFile.name());
    }
    return w.take();
}

std::vector<uint8_t> infoSection(const OutputInput& input, const TraceTables& tables) {
    Writer w;
    tables.info.write(w);
    if (input.hasBlock) w.putBytes(input.block);
    for (size_t t = 0; t < tables.info._maxThreadNumber; ++t) w.putU16(t < tables.depths.size() ? tables.depths[t] : 0);
    return w.take();
}

std::vector<uint8_t> notesSection(const std::map<uint32_t, std::string>& notes) {
    Writer w;
    for (const auto& [eventNumber, text] : notes) {
        F::TNoteEntry entry;
        entry._eventNumber = eventNumber - 1;
        entry._lengthOfText = static_cast<uint8_t>(text.size());
        entry.write(w);
        F::writeNameAfterLength(w, std::string_view(text).substr(0, entry._lengthOfText));
    }
    return w.take();
}

// The model's stream over the part file's open C stream, which it writes,
// flushes and closes with its own checks.
class PartFileStream : public kxBinaryFileStream {
public:
    explicit PartFileStream(std::FILE* theFile) { _file = theFile; }
};

F::TSectionTableEntry entryNamed(std::string_view name) {
    F::TSectionTableEntry entry;
    std::memcpy(entry._name.data(), name.data(), std::min(name.size(), entry._name.size()));
    return entry;
}

// A section of the output: its bytes, or (events, summary) only its length.
struct Section {
    std::string_view name;
    std::vector<uint8_t> bytes;
    uint64_t length = 0;
};

// The counts of the information section, from the records written.
void countWrittenRecords(TraceTables& t) {
    t.info._numberOfModules = static_cast<uint16_t>(t.modules.size());
    t.info._numberOfFunctions = static_cast<uint16_t>(t.functions.size());
    t.info._numberOfClasses = static_cast<uint16_t>(t.classes.size());
    t.info._numberOfUserEventStrings = static_cast<uint16_t>(t.userEvents.size());
    uint32_t unitCount = 0;
    for (const auto& [moduleId, module] : t.modules) {
        auto group = t.units.find(moduleId);
        if (group != t.units.end()) unitCount += static_cast<uint32_t>(group->second._compileUnitDataTable.size());
    }
    t.info._numberOfCompileUnits = static_cast<uint16_t>(std::min<uint32_t>(unitCount, 0xFFFF));
    t.info._maxThreadNumber = static_cast<uint16_t>(std::max<size_t>(t.info._maxThreadNumber, t.depths.size()));
}

// The sections in the order they go out, each with its length.
std::vector<Section> buildSections(const OutputInput& input, TraceTables& t, const std::vector<EventBuffer>& events,
                                   const SummaryFeed& summary) {
    std::vector<Section> sections;
    uint64_t traceLength = 0;
    for (const EventBuffer& buffer : events) traceLength += buffer.length();
    sections.push_back({F::kTraceSectionName, {}, traceLength});
    sections.push_back({F::kTProcsSectionName, modulesSection(t.modules, t.functions)});
    sections.push_back({F::kTUserSectionName, userEventsSection(t.userEvents)});
    sections.push_back({F::kTCUnitSectionName, compileUnitsSection(t.modules, t.units)});
    sections.push_back({F::kTClassSectionName, classesSection(t.classes)});
    const uint64_t summaryLength = summary.size(t.modules) + 4;
    sections.push_back({F::kTSumSectionName, {}, summaryLength});
    sections.push_back({F::kTSourceSectionName, sourceFilesSection(t.sourceFiles)});
    countWrittenRecords(t);
    sections.push_back({F::kTInfoSectionName, infoSection(input, t)});
    // File 1's own sections (their ids never change), before the notes.
    for (std::string_view name : {F::kFGInfoSectionName, F::kFGTraceSectionName, F::kTThreadIdSectionName}) {
        auto found = input.extraSections.find(std::string(name));
        if (found != input.extraSections.end()) sections.push_back({name, found->second});
    }
    // The notes stay last, so that notes can be added to the output.
    sections.push_back({F::kTNotesSectionName, notesSection(t.notes)});
    for (Section& s : sections) {
        if (s.name != F::kTraceSectionName && s.name != F::kTSumSectionName) s.length = s.bytes.size();
    }
    return sections;
}

// Where each section goes, and the section table that says so.
struct Layout {
    std::vector<F::TSectionTableEntry> table;
    std::map<std::string_view, std::pair<uint64_t, uint64_t>> placed;  // name -> offset, length
    uint64_t traceOffset = 0;
};

// The table: file 1's entries, then any written section it lacks.
std::vector<F::TSectionTableEntry> sectionTable(const OutputInput& input, const std::vector<Section>& sections) {
    std::vector<F::TSectionTableEntry> table = input.sectionTable;
    for (const Section& s : sections) {
        if (std::none_of(table.begin(), table.end(), [&](const auto& e) { return e.hasName(s.name); })) {
            table.push_back(entryNamed(s.name));
        }
    }
    if (table.size() > 0x7FFF) refuse("The new trace file would need more section entries than its header can count.");
    return table;
}

Layout placeSections(const OutputInput& input, const std::vector<Section>& sections) {
    Layout layout;
    layout.table = sectionTable(input, sections);
    uint64_t offset = F::THeader::kSize + F::TSectionTableEntry::kSize * layout.table.size();
    layout.traceOffset = offset;
    uint64_t summaryOffset = offset;
    for (const Section& s : sections) {
        if (s.name == F::kTSumSectionName) summaryOffset = offset;
        layout.placed[s.name] = {offset, s.length};
        offset += s.length;
    }
    if (offset > UINT32_MAX) refuse("The joined trace would be larger than the 4 GB that a trace file can address.");
    for (F::TSectionTableEntry& entry : layout.table) {
        auto found = layout.placed.find(entry.name());
        if (found != layout.placed.end()) {
            entry._offset = static_cast<uint32_t>(found->second.first);
            entry._length = static_cast<uint32_t>(found->second.second);
        } else {
            // Checkpoints point into the old event sections: none go out.
            // Entries of unknown sections keep no bytes.
            entry._offset =
                static_cast<uint32_t>(entry.hasName(F::kTCheckpointSectionName) ? summaryOffset : layout.traceOffset);
            entry._length = 0;
        }
    }
    return layout;
}

// The sections, after the room kept for the header and table, each checked
// against its planned place and length.
void writeSections(kxBinaryFileStream& stream, const std::vector<Section>& sections, Layout& layout,
                   const std::vector<EventBuffer>& events, const SummaryFeed& summary, kxModuleSet& modules) {
    putBytes(stream, std::vector<uint8_t>(layout.traceOffset, 0));
    for (const Section& s : sections) {
        const uint64_t start = stream.position();
        if (start != layout.placed[s.name].first) refuse("The new trace file was not written as planned.");
        if (s.name == F::kTraceSectionName) {
            static const uint8_t kSwitchToThread1[2] = {F::kThreadSwitch, 0};
            for (const EventBuffer& buffer : events) {
                if (buffer.leadingSwitch) stream.write(kSwitchToThread1, 2);
                putBytes(stream, buffer.bytes);
            }
        } else if (s.name == F::kTSumSectionName) {
            summary.write(stream, modules);
            stream.write(int32_t{0});  // no file-access summaries
        } else {
            putBytes(stream, s.bytes);
        }
        if (stream.position() - start != s.length) refuse("The new trace file was not written as planned.");
    }
}

// The header and the section table, over the room kept for them.
void writeHeaderAndTable(kxBinaryFileStream& stream, const F::THeader& inputHeader,
                         const std::vector<F::TSectionTableEntry>& table) {
    F::THeader header = inputHeader;
    header._numberOfSections = static_cast<uint16_t>(table.size());
    Writer w;
    header.write(w);
    for (const F::TSectionTableEntry& entry : table) entry.write(w);
    stream.seek(0);
    putBytes(stream, w.take());
}

}  // namespace

// A failed write, seek or close of the stream names the file and the
// system's reason (a full disk, ...), as any other output's does.
void writeOutput(kxOutputFile& file, const OutputInput& input, MergedTrace& merged,
                 const std::vector<EventBuffer>& events, const SummaryFeed& summary) {
    TraceTables& t = merged.tables;
    const std::vector<Section> sections = buildSections(input, t, events, summary);
    Layout layout = placeSections(input, sections);
    PartFileStream stream(file.release());
    try {
        writeSections(stream, sections, layout, events, summary, t.modules);
        writeHeaderAndTable(stream, input.header, layout.table);
        stream.close();
    } catch (const kxFileStreamException& e) {
        throw kxOutputFileError(kxOutputFileError::kWrite, file.name(), file.partName(),
                                e.textCount() > 0 ? e.text(0) : "");
    }
}

}  // namespace kxappend

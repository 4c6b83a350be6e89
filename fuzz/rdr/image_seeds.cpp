// Writes a few images made by the image builder into a folder, as seeds of
// rdr_image_fuzz: debug data of every kind, exports, an NB0F link, HLL
// units that take their types from companions (two naming each other).
#include <string>

#include "testsupport/image_builder.hpp"

using namespace testsupport;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    auto base = [] {
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x200, 0x90));
        ib.addSection(".data", kData, Bytes(0x40, 0));
        ib.optional.addressOfEntryPoint = 0x1010;
        return ib;
    };
    NbDebugData nb09;
    nb09.subsections = {{kSstModule9, 1, sstModuleNB09("a.obj", {{1, 0, 0x100}})},
                        {kSstAlignSym, 1, Bytes(8, 1)},
                        {kSstSrcModule, 1, Bytes(12, 2)},
                        {kSstGlobalPub, 0xFFFF, Bytes(16, 4)}};
    NbDebugData nb04;
    nb04.version = "04";
    nb04.subsections = {{kSstModule, 1, sstModuleNB04("h.obj", {{1, 0, 0x80}, {2, 0, 4}}, 0x4C48, 0, 6)},
                        {kSstSymbols, 1, Bytes(8, 1)}};
    NbDebugData nb00;
    nb00.version = "00";
    nb00.subsections = {{kSstModule, 1, sstModuleNB00("o.obj", {{1, 0, 0x80}})}, {kSstSrcLines, 1, Bytes(6, 0)}};

    ImageBuilder a = base();
    a.addDebugDirectory({{2, nb09.build()}});
    writeFile(dir + "/nb09.exe", a.build().bytes);
    ImageBuilder b = base();
    b.addDebugBlock(nb04.build());
    writeFile(dir + "/nb04.exe", b.build().bytes);
    ImageBuilder c = base();
    c.addDebugBlock(nb00.build());
    writeFile(dir + "/nb00.exe", c.build().bytes);
    ImageBuilder d = base();
    d.file.characteristics |= kImageDll;
    ImageExports ex;
    ex.entries = {{"_f@8", 0x1000}, {"g", 0x1004}, {"", 0x1008}, {"v", 0x2000}};
    d.addExports(ex);
    writeFile(dir + "/exports.dll", d.build().bytes);
    ImageBuilder e = base();
    e.addDebugBlock(nb0fBlock(1, "x.sep"));
    writeFile(dir + "/nb0f.exe", e.build().bytes);
    NbDebugData companions;
    companions.version = "04";
    companions.subsections = {
        {kSstModule, 1, sstModuleNB04("a.obj", {{2, 0, 0x40}}, 0x4C48, 0, 3)}, {kSstSymbols, 1, Bytes(8, 1)},
        {kSstModule, 2, sstModuleNB04("$$HL03", {{2, 0x40, 0x40}}, 0x4C48, 0, 4)}, {kSstSymbols, 2, Bytes(8, 2)},
        {kSstModule, 3, sstModuleNB04("$$HL04", {{2, 0x80, 0x40}, {3, 0, 8}}, 0x4C48, 0, 3)},
        {kSstHllLines, 3, Bytes(8, 3)}};
    ImageBuilder f;
    f.addSection(".drectve", kSectionRemove, Bytes(0x10, 0));  // makes no section: .text is id 2
    f.addSection(".text", kText, Bytes(0x200, 0x90));
    f.addSection(".data", kData, Bytes(0x40, 0));
    f.addDebugBlock(companions.build());
    writeFile(dir + "/companions.exe", f.build().bytes);
    return 0;
}

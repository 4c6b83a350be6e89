// The object-module reader base over hand-made line tables and symbol
// trees: address and line queries against a brute-force oracle, line spans,
// the prolog test, inclusions, the demangler choice, procedures, lazy symbol
// trees and the type table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "mirlib/cul_demangler.hpp"
#include "testsupport/omr_fakes.hpp"

using testsupport::FakeObjectModuleReader;

namespace {

// A code section of 0x10000 bytes, large enough for every offset the tests use. Procedures name
// their section by this id.
RDR_Section makeSection(uint32_t id) {
    RDR_Section s;
    s._id = id;
    s._type = Code_Section;
    s._size = 0x10000;
    return s;
}

// Copies a List into a vector so that gtest can compare and print it.
template <class T>
std::vector<T> items(const List<T>& list) {
    std::vector<T> v;
    for (unsigned i = 0; i < list.num_items(); ++i) v.push_back(list[i]);
    return v;
}

// Queries one address into a fresh list. The results are pointers into the reader's own lines and
// are compared by identity.
std::vector<const RDR_Source_File_Location*> at(const FakeObjectModuleReader& r, const RDR_Section* s, uint32_t x) {
    List<const RDR_Source_File_Location*> out;
    r.map_relative_loc_to_source_loc(out, RDR_Source_Relative_Location{s, x});
    return items(out);
}

// The ranges from source_line_ranges are allocated for the caller, so each is deleted once its
// size is recorded. Only the sizes are compared.
std::vector<uint32_t> spans(const FakeObjectModuleReader& r, const RDR_Source_File_Location& where) {
    List<RDR_Source_Range*> out;
    r.source_line_ranges(out, where);
    std::vector<uint32_t> v;
    for (unsigned i = 0; i < out.num_items(); ++i) {
        v.push_back(out[i]->_size);
        delete out[i];
    }
    return v;
}

}  // namespace

// Random line tables, queried in rising, falling and random order, always
// give what a brute-force search over the table gives: the search hints
// never change an answer.
TEST(OmrReaderTest, QueriesMatchABruteForceOracle) {
    // A fixed seed makes every round reproducible, and failure messages name the round and the
    // address or line.
    std::mt19937 random(20261214);
    RDR_Section sections[2] = {makeSection(1), makeSection(2)};
    for (int round = 0; round < 40; ++round) {
        FakeObjectModuleReader r;
        // Disjoint subsections in random list order, two sections.
        struct Sub {
            const RDR_Section* section;
            uint32_t offset, size;
        };
        std::vector<Sub> subs;
        // In each section, subsections start below 16 and step forward by 40 to 99 bytes up to
        // offset 400, each one 20 to 49 bytes long.
        for (auto& section : sections)
            for (uint32_t offset = random() % 16; offset < 400; offset += 40 + random() % 60)
                subs.push_back({&section, offset, 20 + static_cast<uint32_t>(random() % 30)});
        std::shuffle(subs.begin(), subs.end(), random);
        for (const Sub& s : subs) r.addSubsection(s.section, s.offset, s.size);
        const RDR_File_Inclusion* inclusions[3];
        // Each of the three inclusions has its own source file record, so lines are told apart by
        // inclusion pointer and not by file name.
        for (auto& inc : inclusions) inc = r.addInclusion(r.addSourceFile("f.c"));
        // Lines in random order, at few distinct offsets (many ties), some outside every subsection.
        std::vector<const RDR_Source_Line*> lines;
        int count = 1 + static_cast<int>(random() % 60);
        // Line numbers run from 1 to 12, and offsets are multiples of 4 below 400. With up to 60
        // lines on 100 offsets in each section, ties are common.
        for (int i = 0; i < count; ++i)
            lines.push_back(
                r.addLine(inclusions[random() % 3], 1 + random() % 12, &sections[random() % 2], (random() % 100) * 4));

        // Finds the first subsection in list order that covers an offset, which is the order in
        // which the subsections were given to the reader.
        auto subsection_of = [&](const RDR_Section* s, uint32_t x) -> const Sub* {
            for (const Sub& sub : subs)
                if (sub.section == s && x >= sub.offset && x < sub.offset + sub.size) return &sub;
            return nullptr;
        };
        // The oracle takes x's subsection, finds the greatest line offset not above x, and returns
        // every line at that offset in table order. An address in no subsection, or before its
        // subsection's first line, gets nothing.
        auto expect_at = [&](const RDR_Section* s, uint32_t x) {
            std::vector<const RDR_Source_File_Location*> want;
            const Sub* sub = subsection_of(s, x);
            if (sub) {
                int64_t best = -1;
                for (const RDR_Source_Line* l : lines)
                    if (subsection_of(l->_relative_location._section, l->_relative_location._section_offset) == sub &&
                        l->_relative_location._section_offset <= x)
                        best = std::max<int64_t>(best, l->_relative_location._section_offset);
                for (const RDR_Source_Line* l : lines)
                    if (subsection_of(l->_relative_location._section, l->_relative_location._section_offset) == sub &&
                        l->_relative_location._section_offset == best)
                        want.push_back(&l->_file_location);
            }
            EXPECT_EQ(at(r, s, x), want) << "round " << round << " section " << s->_id << " offset " << x;
        };
        // A line's span runs to the next greater line offset within its subsection, or else to the
        // subsection's end. A line in no subsection has span 0.
        auto span_of = [&](const RDR_Source_Line* l) -> uint32_t {
            const Sub* sub = subsection_of(l->_relative_location._section, l->_relative_location._section_offset);
            if (!sub) return 0;
            uint32_t own = l->_relative_location._section_offset, next = sub->offset + sub->size;
            for (const RDR_Source_Line* m : lines)
                if (subsection_of(m->_relative_location._section, m->_relative_location._section_offset) == sub &&
                    m->_relative_location._section_offset > own)
                    next = std::min(next, m->_relative_location._section_offset);
            return next - own;
        };
        // Collects every line of that inclusion and number in table order, each with its span. A
        // number with no line gives an empty list.
        auto expect_line = [&](const RDR_File_Inclusion* inc, uint32_t n) {
            std::vector<uint32_t> want;
            for (const RDR_Source_Line* l : lines)
                if (l->_file_location._file_inclusion == inc && l->_file_location._line_number == n)
                    want.push_back(span_of(l));
            EXPECT_EQ(spans(r, RDR_Source_File_Location{inc, n}), want) << "round " << round << " line " << n;
        };

        // Takes every even offset below 480 in both sections, beyond any subsection's end (at most
        // 399 + 49), and queries them rising, falling and shuffled so the search hints are used
        // from every direction.
        std::vector<std::pair<int, uint32_t>> addresses;
        for (int s = 0; s < 2; ++s)
            for (uint32_t x = 0; x < 480; x += 2) addresses.push_back({s, x});
        std::vector<std::pair<int, uint32_t>> falling(addresses.rbegin(), addresses.rend()), shuffled = addresses;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        for (const auto* order : {&addresses, &falling, &shuffled})
            for (const auto& [s, x] : *order) expect_at(&sections[s], x);
        std::vector<uint32_t> numbers;
        // Numbers 0 and 13 never have lines, since generated numbers run from 1 to 12, so they
        // check the empty answer.
        for (uint32_t n = 0; n <= 13; ++n) numbers.push_back(n);
        std::vector<uint32_t> down(numbers.rbegin(), numbers.rend());
        for (const auto* order : {&numbers, &down})
            for (const RDR_File_Inclusion* inc : inclusions)
                for (uint32_t n : *order) expect_line(inc, n);

        // Per inclusion: the lines in ascending number (ties in table order), the greatest number.
        for (const RDR_File_Inclusion* inc : inclusions) {
            std::vector<const RDR_Source_Line*> want;
            for (const RDR_Source_Line* l : lines)
                if (l->_file_location._file_inclusion == inc) want.push_back(l);
            // stable_sort keeps lines with equal numbers in table order, which is what
            // line_number_info must return.
            std::stable_sort(want.begin(), want.end(), [](auto* a, auto* b) {
                return a->_file_location._line_number < b->_file_location._line_number;
            });
            List<const RDR_Source_Line*> got;
            r.line_number_info(got, *inc);
            EXPECT_EQ(items(got), want);
            EXPECT_EQ(r.has_executable_lines(*inc), !want.empty());
            // The last executable line is the greatest number, or 0 when the inclusion has no
            // lines.
            EXPECT_EQ(r.last_executable_line(*inc), want.empty() ? 0u : want.back()->_file_location._line_number);
        }
    }
}

TEST(OmrReaderTest, NamedAddressCases) {
    RDR_Section text = makeSection(1), other = makeSection(2);
    FakeObjectModuleReader r;
    const RDR_File_Inclusion* f = r.addInclusion(r.addSourceFile("a.c"));
    // The first subsection spans 0x100 to 0x200 and the second 0x300 to 0x340.
    const RDR_Subsection* first = r.addSubsection(&text, 0x100, 0x100);
    r.addSubsection(&text, 0x300, 0x40);
    const RDR_Source_Line* l10 = r.addLine(f, 10, &text, 0x110);
    // Added before l11 at the same offset, so the tie comes back as l12 then l11.
    const RDR_Source_Line* l12 = r.addLine(f, 12, &text, 0x140);
    const RDR_Source_Line* l11 = r.addLine(f, 11, &text, 0x140);
    const RDR_Source_Line* l20 = r.addLine(f, 20, &text, 0x310);
    r.addLine(f, 30, &text, 0x250);  // in no subsection
    r.addLine(f, 40, &other, 0x10);  // in no subsection

    using Locs = std::vector<const RDR_Source_File_Location*>;
    EXPECT_EQ(at(r, &text, 0x110), Locs{&l10->_file_location});
    EXPECT_EQ(at(r, &text, 0x13F), Locs{&l10->_file_location});
    EXPECT_EQ(at(r, &text, 0x1FF), (Locs{&l12->_file_location, &l11->_file_location}));
    EXPECT_EQ(at(r, &text, 0x105), Locs{});  // before the subsection's first line
    EXPECT_EQ(at(r, &text, 0x250), Locs{});  // in no subsection
    // 0x33F is the last byte of the second subsection, whose only line, 20, starts at 0x310.
    EXPECT_EQ(at(r, &text, 0x33F), Locs{&l20->_file_location});
    EXPECT_EQ(at(r, &text, 0x300), Locs{});  // the other subsection keeps its own chain
    EXPECT_EQ(at(r, nullptr, 0x110), Locs{});

    // The same list accumulates results.
    List<const RDR_Source_File_Location*> out;
    // The second call appends rather than clearing, so both answers stay in out.
    r.map_relative_loc_to_source_loc(out, {&text, 0x110});
    r.map_relative_loc_to_source_loc(out, {&text, 0x120});
    EXPECT_EQ(out.num_items(), 2u);

    // Spans: to the next greater offset, past the run of equal ones, or to the subsection end.
    EXPECT_EQ(spans(r, {f, 10}), std::vector<uint32_t>{0x30});
    EXPECT_EQ(spans(r, {f, 12}), std::vector<uint32_t>{0xC0});
    EXPECT_EQ(spans(r, {f, 20}), std::vector<uint32_t>{0x30});
    EXPECT_EQ(spans(r, {f, 30}), std::vector<uint32_t>{0});  // reachable by number only
    EXPECT_EQ(spans(r, {f, 40}), std::vector<uint32_t>{0});

    // Ranges of an address start where the line's code starts.
    List<RDR_Source_Range*> ranges;
    r.source_location_ranges(ranges, {&text, 0x150});
    ASSERT_EQ(ranges.num_items(), 2u);
    EXPECT_EQ(ranges[0]->_relative_location._section_offset, 0x140u);
    EXPECT_EQ(ranges[0]->_size, 0xC0u);
    for (unsigned i = 0; i < ranges.num_items(); ++i) delete ranges[i];

    List<const RDR_Source_Relative_Location*> entries;
    r.source_line_entry_points(entries, {f, 12});
    EXPECT_EQ(items(entries), std::vector<const RDR_Source_Relative_Location*>{&l12->_relative_location});

    List<const RDR_Source_Line*> by_offset;
    r.line_number_info(by_offset, *first);
    EXPECT_EQ(items(by_offset), (std::vector<const RDR_Source_Line*>{l10, l12, l11}));
    EXPECT_EQ(r.last_executable_line(*f), 40u);
}

TEST(OmrReaderTest, ReadersWithoutLinesFindNothing) {
    RDR_Section text = makeSection(1);
    FakeObjectModuleReader r;
    const RDR_File_Inclusion* f = r.addInclusion(r.addSourceFile("a.c"));
    EXPECT_TRUE(at(r, &text, 0).empty());
    EXPECT_FALSE(r.has_executable_lines(*f));
    EXPECT_EQ(r.last_executable_line(*f), 0u);
    EXPECT_TRUE(spans(r, {f, 1}).empty());
    // Tables are built once: lines added after the first query are not seen.
    r.addSubsection(&text, 0, 0x10);
    // The tables were built on the first query and kept, so this line and the subsection above
    // stay invisible.
    r.addLine(f, 1, &text, 0);
    EXPECT_TRUE(at(r, &text, 0).empty());
}

TEST(OmrReaderTest, PrologOfTopLevelProcedures) {
    RDR_Section text = makeSection(1), data = makeSection(2);
    FakeObjectModuleReader r;
    // The arguments after the name are the section id, offset, size and prolog length, as the
    // cases show: f's prolog covers 0x100 to 0x103.
    r.addProcedure(nullptr, SN_NODE_PROCEDURE, "f", 1, 0x100, 0x40, 4);
    r.addProcedure(nullptr, SN_NODE_MEMBER_FUNCTION, "m", 1, 0x200, 0x40, 8);
    r.addProcedure(nullptr, SN_NODE_NAMESPACE_PROC, "n", 1, 0x300, 0x40, 0);
    // g lies in section 2 at the same offset as f in section 1, so the section decides which
    // prolog applies.
    OMR_Symbol* g = r.addProcedure(nullptr, SN_NODE_SECONDARY_PROCEDURE, "g", 2, 0x100, 0x40, 2);
    // Nested under g, so 0x401 falls in no top-level procedure and is not in a prolog.
    r.addProcedure(g, SN_NODE_PROCEDURE, "nested", 1, 0x400, 0x40, 4);  // not top level

    struct Case {
        const RDR_Section* section;
        uint32_t offset;
        bool inProlog;
        uint32_t rangeOffset, rangeSize;
    };
    // A hit sets the range to the procedure's start and prolog length. A miss in a section that
    // has procedures still writes the range, from n in the text section and from g in the data
    // section, as the expected values show. n's prolog length is 0, so even its first byte is
    // outside a prolog.
    const Case cases[] = {
        {&text, 0x100, true, 0x100, 4}, {&text, 0x103, true, 0x100, 4},  {&text, 0x104, false, 0x300, 0},
        {&text, 0x207, true, 0x200, 8}, {&text, 0x208, false, 0x300, 0}, {&text, 0x300, false, 0x300, 0},
        {&data, 0x100, true, 0x100, 2}, {&data, 0x102, false, 0x100, 2}, {&text, 0x401, false, 0x300, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 0xDEAD so each check shows that the call wrote the range.
        RDR_Source_Range range{{nullptr, 0xDEAD}, 0xDEAD};
        EXPECT_EQ(r.location_is_in_prolog(range, {c.section, c.offset}), c.inProlog) << c.offset;
        EXPECT_EQ(range._relative_location._section, c.section);
        EXPECT_EQ(range._relative_location._section_offset, c.rangeOffset) << c.offset;
        EXPECT_EQ(range._size, c.rangeSize) << c.offset;
    }
    RDR_Section none = makeSection(3);
    // A section with no procedures answers false and leaves the range as it was.
    RDR_Source_Range untouched{{nullptr, 7}, 7};
    EXPECT_FALSE(r.location_is_in_prolog(untouched, {&none, 0x100}));
    EXPECT_EQ(untouched._size, 7u);
    EXPECT_FALSE(r.location_is_in_prolog(untouched, {nullptr, 0x100}));
}

TEST(OmrReaderTest, FunctionEntriesFromTheTopLevel) {
    RDR_Section text = makeSection(1);
    List<const RDR_Section*> sections;
    sections.append(&text);
    FakeObjectModuleReader r;
    SN_STATIC data{};
    data.SymbolHdr = {SN_NODE_STATIC, r.keep("counter")};
    data.SectionID = 1;
    // A top-level static symbol whose child is a procedure. function_entries reads only the top
    // level, and childRequests staying at 0 shows the child was never asked for.
    OMR_Symbol* top = r.addSymbol(nullptr, data);
    r.addProcedure(top, SN_NODE_PROCEDURE, "child", 1, 0x10, 4);  // children are not visited
    EXPECT_EQ(r.function_entries(sections).num_items(), 0u);
    EXPECT_EQ(r.childRequests, 0);

    // An empty list is looked for again on the next call.
    r.addProcedure(nullptr, SN_NODE_PROCEDURE, "p", 1, 0x100, 0x20);
    r.addProcedure(nullptr, SN_NODE_SECONDARY_PROCEDURE, "s", 1, 0x120, 0x10);
    r.addProcedure(nullptr, SN_NODE_MEMBER_FUNCTION, "m", 1, 0x130, 0x08);
    // Section id 7 is not in sections, so this entry gets no section and prints as a dash.
    r.addProcedure(nullptr, SN_NODE_NAMESPACE_PROC, "n", 7, 0x140, 0x04);
    const List<const RDR_Link_Symbol*>& entries = r.function_entries(sections);
    ASSERT_EQ(entries.num_items(), 4u);
    std::vector<std::string> got;
    for (unsigned i = 0; i < entries.num_items(); ++i) {
        const RDR_Link_Symbol* s = entries[i];
        got.push_back(s->_base_name + "|" + s->_demangled_name + "|" + s->_mangled_name + "|" +
                      std::to_string(s->_offset) + "|" + std::to_string(s->_size) + "|" +
                      (s->_section ? std::to_string(s->_section->_id) : "-"));
    }
    // Each string holds the base, demangled and mangled names, then the offset and size in decimal
    // (0x100 is 256), then the section id.
    EXPECT_EQ(got, (std::vector<std::string>{"p|p()|_p|256|32|1", "s|s()|_s|288|16|1", "m|m()|_m|304|8|1",
                                             "n|n()|_n|320|4|-"}));
    // A non-empty result is kept: the same list object comes back.
    EXPECT_EQ(&r.function_entries(sections), &entries);
}

TEST(OmrReaderTest, RootFileInclusion) {
    FakeObjectModuleReader none;
    EXPECT_EQ(none.root_file_inclusion(), nullptr);
    FakeObjectModuleReader r;
    const RDR_Source_File* main = r.addSourceFile("main.c");
    const RDR_Source_File* header = r.addSourceFile("a.h");
    RDR_File_Inclusion outer{main, nullptr, 0}, middle{header, &outer, 3};
    const RDR_File_Inclusion* inner = r.addInclusion(header, &middle, 7);
    r.addInclusion(main);
    // The root is reached by climbing parent links: inner's chain goes through middle to outer,
    // and the reader was never given outer.
    EXPECT_EQ(r.root_file_inclusion(), &outer);
    List<const RDR_File_Inclusion*> of_header;
    // Only registered inclusions are listed. middle also includes a.h but was never added to the
    // reader.
    r.file_inclusions(of_header, *header);
    EXPECT_EQ(items(of_header), std::vector<const RDR_File_Inclusion*>{inner});
    // A damaged parent chain that loops ends.
    FakeObjectModuleReader loop;
    // a and b are each other's parent. The call must still end and return an inclusion.
    RDR_File_Inclusion a{main, nullptr, 0}, b{main, &a, 0};
    a._parent_file_inclusion = &b;
    loop.addInclusion(main, &a);
    EXPECT_NE(loop.root_file_inclusion(), nullptr);
}

namespace {
// A demangler with a fixed language and dominance that demangles nothing, which is enough to test
// the choice alone.
class TestDemangler : public CUL_Demangler {
public:
    TestDemangler(RDR_Language language, bool dominant) : _language(language), _dominant(dominant) {}
    RDR_Language language() const override { return _language; }
    bool is_dominant_language() const override { return _dominant; }
    bool demangle_name(unsigned, const std::string&, std::string&, std::string&) const override { return false; }

private:
    RDR_Language _language;
    bool _dominant;
};
}  // namespace

TEST(OmrReaderTest, DemanglerChoice) {
    TestDemangler cobol(LANGUAGE_COBOL, false), cpp(LANGUAGE_CPP, true), c(LANGUAGE_C, false);
    List<const CUL_Demangler*> all, others;
    all.append(&cobol);
    all.append(&cpp);
    all.append(&c);
    others.append(&cobol);
    // The choice is the demangler of the reader's own language, else the dominant one, else none.
    // others holds only COBOL, which is neither C nor dominant, and a null list also gives none.
    EXPECT_EQ(FakeObjectModuleReader(LANGUAGE_C, &all).demangler(), &c);          // its language
    EXPECT_EQ(FakeObjectModuleReader(LANGUAGE_FORTRAN, &all).demangler(), &cpp);  // the dominant one
    EXPECT_EQ(FakeObjectModuleReader(LANGUAGE_C, &others).demangler(), nullptr);
    EXPECT_EQ(FakeObjectModuleReader(LANGUAGE_C, nullptr).demangler(), nullptr);
    // The choice is kept.
    FakeObjectModuleReader r(LANGUAGE_C, &all);
    EXPECT_EQ(r.demangler(), &c);
    // Changing the language after the first call does not change the first choice.
    r.languageCode = LANGUAGE_COBOL;
    EXPECT_EQ(r.demangler(), &c);
}

TEST(OmrReaderTest, CompilerGeneratedNames) {
    struct Case {
        RDR_Language language;
        const char* name;
        bool generated;
    };
    // These cases show C and C++ treating a leading double underscore as generated, COBOL a single
    // one, and Fortran neither. An empty name is never generated.
    const Case cases[] = {
        {LANGUAGE_C, "__tmp", true},      {LANGUAGE_C, "_tmp", false},     {LANGUAGE_CPP, "__vtbl", true},
        {LANGUAGE_CPP, "_x", false},      {LANGUAGE_COBOL, "_para", true}, {LANGUAGE_COBOL, "para", false},
        {LANGUAGE_FORTRAN, "__x", false}, {LANGUAGE_CPP, "", false},       {LANGUAGE_COBOL, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FakeObjectModuleReader(c.language).is_compiler_generated_name(c.name), c.generated)
            << c.language << " " << c.name;
}

TEST(OmrReaderTest, PreOrderWalkReadsChildrenLazily) {
    FakeObjectModuleReader r;
    // addProcedure links each new symbol under the given parent. The tree is a with children a1
    // (which holds a1x) and a2, then b with b1.
    OMR_Symbol* a = r.addProcedure(nullptr, SN_NODE_PROCEDURE, "a", 1, 0, 1);
    OMR_Symbol* a1 = r.addProcedure(a, SN_NODE_PROCEDURE, "a1", 1, 0, 1);
    r.addProcedure(a1, SN_NODE_PROCEDURE, "a1x", 1, 0, 1);
    r.addProcedure(a, SN_NODE_PROCEDURE, "a2", 1, 0, 1);
    OMR_Symbol* b = r.addProcedure(nullptr, SN_NODE_PROCEDURE, "b", 1, 0, 1);
    r.addProcedure(b, SN_NODE_PROCEDURE, "b1", 1, 0, 1);
    // Top-level sibling links are known without reading any children.
    EXPECT_EQ(a->next_sibling(), b);
    EXPECT_EQ(r.childRequests, 0);

    std::vector<std::string> order;
    // get_next_symbol walks in pre-order: the first child, else the next sibling, else the next
    // sibling of the nearest ancestor that has one. Children are read on demand.
    for (const RDR_Symbol* s = r.first_symbol_entry(); s; s = s->get_next_symbol())
        order.push_back(static_cast<const SYMBOL_ENTRY*>(s->symbol_entry())->Name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a1", "a1x", "a2", "b", "b1"}));
    int asked = r.childRequests;
    EXPECT_GT(asked, 0);
    // Children once read are kept, and so is the answer of a leaf: a second
    // walk asks nothing again.
    EXPECT_EQ(a->first_child(), a1);
    EXPECT_EQ(a1->parent(), a);
    size_t again = 0;
    for (const RDR_Symbol* s = r.first_symbol_entry(); s; s = s->get_next_symbol()) ++again;
    EXPECT_EQ(again, order.size());
    EXPECT_EQ(r.childRequests, asked);
}

TEST(OmrReaderTest, DeepTreesAreDeletedWithoutRecursion) {
    OMR_Symbol* root = new OMR_Symbol(sizeof(SN_BLOCK), nullptr, 0);
    OMR_Symbol* s = root;
    // Each level adds a child that gets one sibling, so the tree holds 1 + 2 × 100,000 = 200,001
    // nodes and runs 100,001 deep along first children.
    for (int depth = 0; depth < 100000; ++depth) {
        auto* child = new OMR_Symbol(sizeof(SN_BLOCK), nullptr, 0);
        s->add_first_child(*child);
        auto* sibling = new OMR_Symbol(sizeof(SN_BLOCK), nullptr, 0);
        child->add_sibling(*sibling);
        s = child;
    }
    // Walking to the end climbs 100,000 levels without recursion as well.
    int count = 0;
    for (const RDR_Symbol* n = root; n; n = n->get_next_symbol()) ++count;
    EXPECT_EQ(count, 200001);
    root->delete_tree();  // ASan reports any node left behind
}

TEST(OmrReaderTest, TypesAreBuiltIntoTheTableOnce) {
    FakeObjectModuleReader r;
    TN_POINTER p{};
    p.TypeHdr.NodeType = TN_NODE_POINTER;
    p.TypeIndex = TYPE_INDEX{nullptr, 0x74};
    // Registers the raw pointer type entry under index 0x200; nothing is built yet.
    r.addType(0x200, p);
    RDR_Debug_Type_Table* table = r.debug_type_table();
    // lookup_type returns only types already built, so it is null before the first get_type.
    EXPECT_EQ(table->lookup_type(0x200), nullptr);
    // get_type builds the type from the raw entry and stores it in the table. Later calls, and the
    // reader's type_entry, return that same object.
    const RDR_Debug_Type* t = table->get_type(0x200);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<const TN_POINTER*>(t->type_entry())->TypeHdr.NodeType, static_cast<UBYTE4>(TN_NODE_POINTER));
    EXPECT_EQ(static_cast<const TN_POINTER*>(t->type_entry())->TypeIndex.Index, 0x74u);
    EXPECT_EQ(table->get_type(0x200), t);
    EXPECT_EQ(r.type_entry(0x200), t);
    // An index that cannot be built stays invalid.
    EXPECT_EQ(table->get_type(0x201), nullptr);
    // After get_type of 0x201, which has no raw entry, the index stays invalid. add_type then
    // refuses a type there, and the caller keeps and deletes it.
    auto* late = new OMR_Debug_Type(sizeof(TN_FILE));
    EXPECT_FALSE(table->add_type(late, 0x201));
    delete late;
}

TEST(OmrReaderTest, MemoryDebugSectionsReadLikeFileSections) {
    std::vector<uint8_t> bytes(20 * 1024);
    // Byte i holds i × 7 modulo 256, so every offset has a known value.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    testsupport::MemoryDebugSection section(bytes);
    EXPECT_EQ(section.section_size(), bytes.size());
    uint8_t got[4];
    EXPECT_EQ(section.read(100, 4, got), 4u);
    EXPECT_EQ(got[3], bytes[103]);
    // buffer_offset records where the last read started.
    EXPECT_EQ(section.buffer_offset(), 100u);
    // A read of 4 bytes starting 2 before the end is clipped to 2.
    EXPECT_EQ(section.read(bytes.size() - 2, 4, got), 2u);
    // create_subsection(offset, size) returns a section owned by the caller, whose buffer begins
    // at byte 16 of the parent.
    std::unique_ptr<File_Debug_Section> sub(section.create_subsection(16, 8));
    ASSERT_NE(sub, nullptr);
    const char* whole = sub->get_section_buffer();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(static_cast<uint8_t>(whole[0]), bytes[16]);
}

// Overlapping subsections (a damaged table): a line joins the subsection of
// the line before it when that one covers it, else the first in list order
// that covers it; an address is looked up in the first that covers it.
TEST(OmrReaderTest, OverlappingSubsections) {
    RDR_Section text = makeSection(1);
    FakeObjectModuleReader r;
    const RDR_File_Inclusion* f = r.addInclusion(r.addSourceFile("a.c"));
    const RDR_Subsection* a = r.addSubsection(&text, 0x100, 0x100);
    // a spans 0x100 to 0x200 and b spans 0x180 to 0x280, so they overlap from 0x180 to 0x200.
    const RDR_Subsection* b = r.addSubsection(&text, 0x180, 0x100);
    const RDR_Source_Line* l1 = r.addLine(f, 1, &text, 0x250);  // only b covers it
    // l1 came just before l2 and lies in b, which covers 0x190, so l2 joins b even though a comes
    // first in list order.
    const RDR_Source_Line* l2 = r.addLine(f, 2, &text, 0x190);  // both: stays with b
    const RDR_Source_Line* l3 = r.addLine(f, 3, &text, 0x110);  // only a
    using Lines = std::vector<const RDR_Source_Line*>;
    List<const RDR_Source_Line*> of_a, of_b;
    r.line_number_info(of_a, *a);
    r.line_number_info(of_b, *b);
    EXPECT_EQ(items(of_a), Lines{l3});
    // Within b the lines come in offset order: l2 at 0x190, then l1 at 0x250.
    EXPECT_EQ(items(of_b), (Lines{l2, l1}));
    // 0x195 is looked up in a, the first subsection covering it. a's only line is l3 at 0x110, so
    // l3 is the answer, and l2, which belongs to b, is not.
    EXPECT_EQ(at(r, &text, 0x195), std::vector<const RDR_Source_File_Location*>{&l3->_file_location});
    EXPECT_EQ(at(r, &text, 0x260), std::vector<const RDR_Source_File_Location*>{&l1->_file_location});
    // Within b, l2's span runs from 0x190 to l1's 0x250, which is 0xC0.
    EXPECT_EQ(spans(r, {f, 2}), std::vector<uint32_t>{0xC0});
}

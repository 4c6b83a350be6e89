// Nodes of the symbol tree and the normalised entries they hold.
#include <gtest/gtest.h>

#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"

namespace {

OMR_Symbol* node(unsigned location = 0) { return new OMR_Symbol(sizeof(SN_PROCEDURE), nullptr, location); }

}  // namespace

TEST(OmrSymbolTest, LinkingRefusals) {
    OMR_Symbol* root = node();
    OMR_Symbol* a = node();
    OMR_Symbol* b = node();
    OMR_Symbol* c = node();
    root->add_first_child(*a);
    a->add_sibling(*b);
    EXPECT_EQ(b->parent(), root);
    EXPECT_EQ(b->prev_sibling(), a);

    a->add_sibling(*c);  // a has a next sibling already
    EXPECT_EQ(a->next_sibling(), b);
    EXPECT_EQ(c->prev_sibling(), nullptr);
    b->add_sibling(*a);  // a has a parent
    EXPECT_EQ(b->next_sibling(), nullptr);
    root->add_first_child(*c);  // root has a first child
    EXPECT_EQ(root->first_child(), a);
    b->add_first_child(*a);  // a has a parent
    EXPECT_EQ(b->first_child(), nullptr);
    b->add_sibling(*b);
    EXPECT_EQ(b->next_sibling(), nullptr);

    // Deleting starts only at a root, and at the first node of a level.
    b->delete_symbol_level();
    a->delete_tree();
    EXPECT_EQ(root->first_child(), a);
    root->delete_tree();
    c->delete_tree();
}

TEST(OmrSymbolTest, EntriesAreZeroFilled) {
    OMR_Symbol* s = node(7);
    EXPECT_EQ(s->symbol_location(), 7u);
    const auto* e = static_cast<const SN_PROCEDURE*>(s->symbol_entry());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->SymbolHdr.NodeType, static_cast<UBYTE4>(SN_NODE_BLOCK));
    EXPECT_EQ(e->SymbolHdr.Name, nullptr);
    EXPECT_EQ(e->Length, 0u);
    s->delete_tree();
    OMR_Debug_Type t(sizeof(TN_CLASS));
    EXPECT_EQ(static_cast<const TN_CLASS*>(t.type_entry())->TypeHdr.NodeType, static_cast<UBYTE4>(TN_NODE_AREA));
}

// Nodes of the symbol tree of the object-module readers.
#include <new>
#include <vector>

#include "mirlib/rdr_object_module_reader.hpp"

OMR_Symbol::OMR_Symbol(unsigned int entry_size, RDR_Object_Module_Reader* omr, unsigned int location)
    : _omr(omr), _symbol_location(location), _symbol_entry(new (std::nothrow) unsigned char[entry_size]()) {}

OMR_Symbol::~OMR_Symbol() { delete[] _symbol_entry; }

RDR_Symbol* OMR_Symbol::first_child() const {
    if (!_first_child_symbol && _omr && !_children_read) {
        _children_read = true;
        RDR_Symbol* child = _omr->first_child(*this, _symbol_location);
        if (!_first_child_symbol) _first_child_symbol = dynamic_cast<OMR_Symbol*>(child);
    }
    return _first_child_symbol;
}

RDR_Symbol* OMR_Symbol::get_next_symbol() const {
    if (RDR_Symbol* child = first_child()) return child;
    for (const OMR_Symbol* s = this; s; s = s->_parent_symbol)
        if (s->_next_sibling_symbol) return s->_next_sibling_symbol;
    return nullptr;
}

void OMR_Symbol::add_sibling(OMR_Symbol& s) {
    if (_next_sibling_symbol || s._previous_sibling_symbol || s._parent_symbol || &s == this) return;
    _next_sibling_symbol = &s;
    s._previous_sibling_symbol = this;
    s._parent_symbol = _parent_symbol;
}

void OMR_Symbol::add_first_child(OMR_Symbol& s) {
    if (_first_child_symbol || s._parent_symbol || &s == this) return;
    _first_child_symbol = &s;
    s._parent_symbol = this;
}

void OMR_Symbol::delete_tree() {
    if (_previous_sibling_symbol || _parent_symbol) return;
    delete_symbol_level();
}

// Every node below and after this one goes through one explicit stack: a
// node hands its first child and its next sibling to the stack before it is
// deleted.  Children are taken as they are linked, never read anew.
void OMR_Symbol::delete_symbol_level() {
    if (_previous_sibling_symbol) return;
    if (_parent_symbol && _parent_symbol->_first_child_symbol == this) {
        _parent_symbol->_first_child_symbol = nullptr;
        _parent_symbol->_children_read = false;  // asked for again, they are read anew
    }
    std::vector<OMR_Symbol*> pending{this};
    while (!pending.empty()) {
        OMR_Symbol* s = pending.back();
        pending.pop_back();
        if (s->_next_sibling_symbol) pending.push_back(s->_next_sibling_symbol);
        if (s->_first_child_symbol) pending.push_back(s->_first_child_symbol);
        delete s;
    }
}

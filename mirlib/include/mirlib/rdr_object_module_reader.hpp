// The object-module reader of one compiled unit and the nodes of its symbol
// tree.  The readers of the debug formats derive from these; a compiled unit
// creates its reader on demand and owns it.
#pragma once

class RDR_Symbol {
public:
    virtual ~RDR_Symbol();
    virtual RDR_Symbol* first_child() const = 0;
    virtual RDR_Symbol* get_next_symbol() const = 0;
    virtual RDR_Symbol* next_sibling() const = 0;
    virtual RDR_Symbol* parent() const = 0;
    virtual RDR_Symbol* prev_sibling() const = 0;
    virtual const void* symbol_entry() const = 0;
};

class RDR_Object_Module_Reader {
public:
    RDR_Object_Module_Reader() = default;
    RDR_Object_Module_Reader(const RDR_Object_Module_Reader&) = delete;
    RDR_Object_Module_Reader& operator=(const RDR_Object_Module_Reader&) = delete;
    virtual ~RDR_Object_Module_Reader();
};

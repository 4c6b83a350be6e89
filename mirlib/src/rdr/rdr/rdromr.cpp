#include "mirlib/rdr_object_module_reader.hpp"

RDR_Symbol::~RDR_Symbol() = default;
RDR_Object_Module_Reader::~RDR_Object_Module_Reader() = default;

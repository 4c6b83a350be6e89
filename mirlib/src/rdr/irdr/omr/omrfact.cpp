// The factories through which PE compiled units make their object-module readers.
#include "mirlib/omr_reader_factory.hpp"

namespace {

// The array is a function-local static, so it is built on first use, including by registrations
// made from static objects in other files. CV5 takes slot 1 and every other format shares slot 0.
OMR_Reader_Factory& slot(OMR_Format format) {
    static OMR_Reader_Factory factories[2];
    return factories[format == OMR_Format::CV5 ? 1 : 0];
}

}  // namespace

// Returns the factory it replaced, so the caller can put it back.
OMR_Reader_Factory set_object_module_reader_factory(OMR_Format format, OMR_Reader_Factory factory) {
    OMR_Reader_Factory previous = std::move(slot(format));
    slot(format) = std::move(factory);
    return previous;
}

const OMR_Reader_Factory& object_module_reader_factory(OMR_Format format) { return slot(format); }

OMR_Reader_Registration::OMR_Reader_Registration(OMR_Format format, OMR_Reader_Factory factory) {
    set_object_module_reader_factory(format, std::move(factory));
}

// The frame through which a product (a larger tool built on the reader
// library) supplies message files, demanglers and event handling.  No
// product is made inside this system; the readers only ask one when given.
#pragma once

#include <string>

#include "mirlib/list.hpp"
#include "mirlib/rdr_language.hpp"

class CUL_Demangler;
class CUL_File_System;
class RDR_Module_Reader;
// Types of the products; the library passes references or pointers only.
class USL_Host;
class DSL_Thread;
class CUL_Event;
class CUL_UXA3_SIGCHLD_Handler;
class CUL_Command_Processor;
class CUL_Expression_Interface;
class CUL_Operating_System;
class CUL_Processor;

// What a product tells about a signal.
struct Signal_Info {
    uint32_t message_id;
    uint32_t id;
    uint32_t clear_possible;
    uint32_t reported_by_default;
};

// Event handling of a product.  The base offers none of it: each operation
// stops the program with an assertion.
class CUL_Dispatcher {
public:
    CUL_Dispatcher() = default;
    virtual ~CUL_Dispatcher();
    virtual void deregister_for_SIGCHLD(CUL_UXA3_SIGCHLD_Handler& handler);
    virtual void flush_queue();
    virtual void queue_event(CUL_Event& event);
    virtual void register_for_SIGCHLD(CUL_UXA3_SIGCHLD_Handler& handler);
};

class CUL_Condition {
public:
    virtual ~CUL_Condition();
    virtual bool has_expired() const { return false; }
    virtual bool is_true(DSL_Thread& thread) const { return true; }
};

class CUL_Product {
public:
    explicit CUL_Product(CUL_Dispatcher& dispatcher);
    CUL_Product(const CUL_Product&) = delete;
    CUL_Product& operator=(const CUL_Product&) = delete;

    virtual CUL_Command_Processor* command_processor() = 0;
    virtual CUL_Command_Processor* command_processor(const std::string& name) = 0;
    virtual char dominant_language_file_letter(int language) const = 0;
    virtual void expression_evaluator_names(List<std::string*>& names, RDR_Language language) = 0;
    virtual CUL_Expression_Interface* expression_interface(const USL_Host& host) = 0;
    virtual std::string& get_help_file(std::string& out, const std::string& name, int language) = 0;
    virtual std::string& get_tutorial_file(std::string& out, const std::string& name, int language) = 0;
    virtual RDR_Module_Reader* module_reader() = 0;
    // The letter of the national language in the product's file names.
    virtual char nls_file_letter() const = 0;
    virtual CUL_Operating_System* operating_system() = 0;
    virtual CUL_Processor* processor() = 0;
    // out = the product's file name for name and extension.
    virtual std::string& product_file_name(std::string& out, const std::string& name,
                                           const std::string& extension) const = 0;
    virtual void set_dominant_language(int language) = 0;
    virtual void set_locale(const std::string& locale) = 0;
    // The base knows no signals: id 0, no record.
    virtual const Signal_Info* signal_info(unsigned& id);
    virtual const char* get_prefixed_env(const char* name) = 0;
    virtual List<const CUL_Demangler*>* demanglers() = 0;
    virtual ~CUL_Product();

    CUL_File_System* file_system() const { return _file_system; }

protected:
    CUL_Dispatcher& _dispatcher;
    CUL_File_System* _file_system;
};

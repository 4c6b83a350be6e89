# The flags that make code traceable, written here once.  Everything else
# takes them from these variables or from what this file generates:
#   KX_HOOK_COMPILE_FLAGS  the hook call at every function's entry
#                          (-pg -mfentry -mfentry-name=__ProfileHook32);
#   KX_HOOK_DEBUG_FLAGS    the line table that kxnb09 reads (-g);
#   KX_HOOK_LINK_FLAGS     the link of a traceable image: the build id that
#                          gives it the debug directory entry kxnb09 fills;
#   KX_HOOK_ENTRY_SYMBOL   the entry routine the hook call names (as the
#                          compiler writes it, one underscore short of the
#                          symbol in the object);
#   KX_HOOK_FLAGS_TEXT     "-g -pg -mfentry -mfentry-name=__ProfileHook32",
#                          the compile flags as a user types them;
#   KX_HOOK_LINK_FLAGS_TEXT "-Wl,--build-id".
# Generated: ${CMAKE_BINARY_DIR}/generated/include/kxhookflags.h, the same as
# C string macros for the tools' messages (the interface target
# kx_hookflags puts it on a target's include path).
set(KX_HOOK_ENTRY_SYMBOL __ProfileHook32)
set(KX_HOOK_COMPILE_FLAGS -pg -mfentry -mfentry-name=${KX_HOOK_ENTRY_SYMBOL})
set(KX_HOOK_DEBUG_FLAGS -g)
set(KX_HOOK_LINK_FLAGS -Wl,--build-id)
string(JOIN " " KX_HOOK_FLAGS_TEXT ${KX_HOOK_DEBUG_FLAGS} ${KX_HOOK_COMPILE_FLAGS})
string(JOIN " " KX_HOOK_LINK_FLAGS_TEXT ${KX_HOOK_LINK_FLAGS})

set(KX_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kxhookflags.h.in ${KX_GENERATED_INCLUDE}/kxhookflags.h @ONLY)
add_library(kx_hookflags INTERFACE)
target_include_directories(kx_hookflags INTERFACE ${KX_GENERATED_INCLUDE})

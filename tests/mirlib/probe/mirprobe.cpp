// Loaded by the reader library's tests through its file system.
#ifdef _WIN32
#define MIRPROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define MIRPROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MIRPROBE_EXPORT int mirprobe_answer() { return 42; }

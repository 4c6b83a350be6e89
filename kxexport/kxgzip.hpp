// The timeline compressed: a sink that deflates what it is given into the
// gzip format (zlib) and hands the compressed bytes on.  Perfetto's UI and
// chrome://tracing open such a ".json.gz" file as it is.
#pragma once

#include <memory>

#include "kxsink.hpp"

namespace kxexport {

class GzipSink : public Sink {
public:
    explicit GzipSink(Sink& theNext);
    ~GzipSink() override;
    GzipSink(const GzipSink&) = delete;
    GzipSink& operator=(const GzipSink&) = delete;

    void write(const char* bytes, size_t n) override;
    // Ends the stream (its trailer) and hands the rest on; nothing may be
    // written after it.
    void finish();

private:
    struct State;
    void deflateSome(bool finishing);
    Sink& _next;
    std::unique_ptr<State> _state;
};

}  // namespace kxexport

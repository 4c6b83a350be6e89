// The flush benchmark as a plain program, for the 32-bit build under Wine
// (Google Benchmark is not there): the events per second of the translation
// over the real loaded program (support/flush_setup.hpp).
//
//   flush_run [flushes [callheavy|spread]]       (default 20 callheavy)
//
// Prints the flushes, the events translated, the seconds they took (the
// filling left out) and the events per second (with the call-heavy
// program, also the calls and returns per second).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "flush_setup.hpp"

int main(int argc, char** argv) {
    const int flushes = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool spread = argc > 2 && std::strcmp(argv[2], "spread") == 0;
    try {
        flushbench::FlushSetup setup(KX_HOOK_SAMPLES,
                                     spread ? flushbench::Pattern::kSpread : flushbench::Pattern::kCallHeavy);
        setup.warmUp();
        uint64_t events = 0;
        std::chrono::steady_clock::duration spent{};
        for (int i = 0; i < flushes; ++i) {
            events += setup.fill();
            const auto start = std::chrono::steady_clock::now();
            setup.timedFlush();
            spent += std::chrono::steady_clock::now() - start;
        }
        const double seconds = std::chrono::duration<double>(spent).count();
        std::cout << "flushes " << flushes << ", events " << events << ", seconds " << seconds << ", events_per_s "
                  << (seconds > 0 ? static_cast<double>(events) / seconds : 0.0);
        if (!spread)
            std::cout << ", calls_returns_per_s "
                      << (seconds > 0 ? static_cast<double>(setup.callsAndReturns) / seconds : 0.0);
        std::cout << "\n";
    } catch (const IException& e) {
        std::cerr << "flush_run: " << e.text(0) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "flush_run: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The flush benchmark as a plain program, for the 32-bit build under Wine
// (Google Benchmark is not there): the events per second of the translation
// over the real loaded program (support/flush_setup.hpp).
//
//   flush_run [flushes]       (default 20)
//
// Prints the flushes, the events translated, the seconds they took (the
// filling left out) and the events per second.
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "flush_setup.hpp"

int main(int argc, char** argv) {
    const int flushes = argc > 1 ? std::atoi(argv[1]) : 20;
    try {
        flushbench::FlushSetup setup(KX_HOOK_SAMPLES);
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
                  << (seconds > 0 ? static_cast<double>(events) / seconds : 0.0) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "flush_run: " << e.what() << "\n";
        return 1;
    } catch (const IException& e) {
        std::cerr << "flush_run: " << e.text(0) << "\n";
        return 1;
    }
    return 0;
}

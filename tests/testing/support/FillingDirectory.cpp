// FillingDirectory: makes a temporary directory, prints its path on a line of its own, then makes
// one new file after another in it, on several threads, until a stop signal ends it.

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/TemporaryDirectory.h"

int main() {
    constexpr int fillers = 4;
    const testsupport::TemporaryDirectory directory;
    std::cout << directory.path().string() << std::endl;
    std::vector<std::thread> threads;
    for (int t = 0; t < fillers; ++t)
        threads.emplace_back([&directory, t] {
            for (unsigned long n = 0;; ++n)
                std::ofstream(directory.path() / (std::to_string(t) + "-" + std::to_string(n)));
        });
    for (std::thread& thread : threads) thread.join();
}

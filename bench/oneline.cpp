// Latency baseline of the benchmark: a C++ program that prints one line.
#include <iostream>

int main() {
    std::cout << "START PL/0\n";
    return 0;
}

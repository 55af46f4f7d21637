// Replays corpora without libFuzzer: every file of each folder named on the
// command line (or each file named) goes once through the target's
// LLVMFuzzerTestOneInput, in name order. Built with the ordinary compiler and
// its sanitizers, so an input that once crashed a target stays fixed in CI.

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (!std::filesystem::is_directory(path)) {
            inputs.push_back(path);
            continue;
        }
        for (const auto &entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    }
    // An empty or misnamed corpus would pass without testing anything.
    if (inputs.empty()) {
        std::cerr << "No inputs to replay.\n";
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto &path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::cerr << "Cannot read " << path << ".\n";
            return 1;
        }
        // Named first: a crash report then says which input it was.
        std::cerr << "Replaying " << path.string() << '\n';
        const std::string bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    std::cout << "Replayed " << inputs.size() << " inputs.\n";
    return 0;
}
